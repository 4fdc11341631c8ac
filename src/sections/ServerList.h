// The cloud server list over a document in memory: reading a
// "CloudServerItems" section into records, merging the installer's records
// into the user's, and writing a list back (the line is in ServerLine.h, the
// record in DataServerInfo.h).
//
// Matching for the merge: an installer record matches a working record by exact
// Name, or by exact Text1 and Text2 when no installer record has the working
// record's Name (that record is matched by its name: so two installer
// records with the same texts but other names, which a first run appends
// both, are both found again by a second run, instead of the later one
// overwriting the earlier). Each installer record takes the first record of
// the working list that satisfies either half, as a scan from the list's
// start would, so list order decides; unmatched installer records are
// appended only after all of them, so they are never matched against each
// other. A record overwritten by an earlier installer record is matched by
// its new values (and so by its name only).
//
// A second merge of the same installer into the result changes nothing,
// unless two installer records have one Name: the second merge then gives
// both appended records the later one's values.
//
// Save checks every record before it erases anything: a record that has no
// form in a line raises EIniFileException ("Unable to write to %s") and leaves
// the document as it was, instead of writing a line that every later read of
// the section would misread or fail on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ini/IniDocument.h"
#include "ini/IniFile.h"
#include "sections/DataServerInfo.h"
#include "sections/MergeReport.h"

namespace serverline {
class CReader;
}

// What the server loader makes of each line, told as it reads it.
class CServerObserver {
public:
    virtual ~CServerObserver() = default;
    // The line numbered `lineNumber` (1-based in the document's original
    // bytes) reads as `record`, the list's next one.
    virtual void LineRead(size_t /*lineNumber*/, const Vek::CDataServerInfo& /*record*/) {}
};

namespace serverlist {

// The records of `section` of `document`, in order; raises EStringListError
// or EConvertError for the first line that does not read (serverline::CReader),
// before the observer hears of it. The error keeps the reader's message and
// says where the line is as its reason: "<document's name>, [<section>], line
// <n>".
TCloudList Load(rtl::IniDocument& document, std::u16string_view section,
                CServerObserver* observer = nullptr);
// One line as Load reads it: the record, or the error that names the line.
Vek::CDataServerInfo ReadLine(serverline::CReader& reader, const rtl::IniDocument& document,
                              std::u16string_view section, std::u16string_view key,
                              std::u16string_view value, size_t lineNumber);

// The user's records in order, each overwritten by the installer records
// that match it (by Name, or by Text1 and Text2), then the installer records
// that matched none; `report` is set to what the merge did. A user list moved
// in is not copied.
TCloudList Merge(TCloudList userList, TCloudList installerList, SMergeReport::SServers& report);

// Replaces `section` of `document` with `list`; raises EIniFileException
// "Unable to write to <document's name>", changing nothing, when a record has
// no form in a line.
void Save(rtl::IniDocument& document, std::u16string_view section, const TCloudList& list);
// The same into a file's document, checked before the file is read (as
// databasesection::Write).
void Save(rtl::TIniFile& file, std::u16string_view section, const TCloudList& list);

} // namespace serverlist
