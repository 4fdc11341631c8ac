// The names of the sections and keys this tool reads and writes, in one
// place.
#pragma once

namespace section {

// The installer's and the old layout's database tree.
inline constexpr char16_t kDatabases[] = u"DATABASES";
// The current layout's database tree from setups.
inline constexpr char16_t kDatabaseAdditions[] = u"DATABASES_ADDITIONS";
// The cloud server list.
inline constexpr char16_t kServers[] = u"CloudServerItems";
// The layout of a settings file: kLayoutKey in kInfo.
inline constexpr char16_t kInfo[] = u"INFO";
inline constexpr char16_t kLayoutKey[] = u"DatabaseManager";

} // namespace section
