#include "EntryPoint.h"

int DBIniUpdaterMain(const std::vector<std::u16string>&, platform::Env&) noexcept { return 0; }
