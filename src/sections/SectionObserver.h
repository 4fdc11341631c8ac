// What the loader and the merge of a database section decide about each line
// (DatabaseSection.h, DatabaseMerge.h), told to an observer as they decide
// it. --check prints these verdicts (InstallerCheck.h), so what it says of a
// run is what the run's own code does.
//
// Every line of the section but comments and blank lines gets exactly one
// of LinePassedOver, Placed and Matched, in line order; FoundOutOfPlace,
// DuplicateUpdated and DuplicateRemoved follow the verdict of the line they
// concern. A line number is the line's 1-based number in the document's
// original bytes (rtl::IniDocument::ForEachLine).
#pragma once

#include <cstddef>
#include <cstdint>

struct CNode;

// Why a line adds nothing to the tree.
enum class PassReason {
    NoKey,       // no key line: no "=", or nothing before it
    Unusable,    // fewer than two key fields or fewer than two value fields
    NeitherForm, // an installer's line of neither 2 nor 4 value fields (the
                 // user's file keeps such a line: it is Placed, Verbatim)
    UnknownKind, // the merge: a kind that is never written, and no match
    NoPlace,     // the merge: no match, and a level below 0, or more than one
                 // below the current folder, or above 0 without a folder
};

// Which of the merge's tests found the node (DatabaseMerge.h, in its order).
enum class MatchKind {
    Name,        // not a Database: the same kind and lower-cased name
    Path,        // a Database: the same lower-cased path
    Number,      // a Database: the same number
    InDirectory, // a Database: the node is a Directory whose path holds it
    BareName,    // a Database without path and number: the same name
};

// Every call does nothing unless overridden. The nodes are the tree's own,
// valid during the call.
class CSectionObserver {
public:
    virtual ~CSectionObserver() = default;

    // The line adds nothing. For NoPlace, `currentFolder` is the merge's
    // current folder when the line came (null when it had none); else null.
    virtual void LinePassedOver(size_t /*lineNumber*/, PassReason /*reason*/,
                                const CNode* /*currentFolder*/) {}
    // The line's entry became `node`, appended where its level put it.
    virtual void Placed(size_t /*lineNumber*/, const CNode& /*node*/, int32_t /*declaredLevel*/) {}
    // The merge found the line's entry as `node` (whose fields the match
    // wrote already).
    virtual void Matched(size_t /*lineNumber*/, const CNode& /*node*/, MatchKind /*how*/) {}
    // After Matched: the merge had no place for the line's level (as for
    // NoPlace), and found its entry in the list it searched instead (the
    // current folder's, or the top level). `currentFolder` as for NoPlace. A
    // later run into a tree that holds more may find it elsewhere.
    virtual void FoundOutOfPlace(size_t /*lineNumber*/, const CNode& /*node*/,
                                 const CNode* /*currentFolder*/) {}
    // Another Database with the line's path took its name, detail and number.
    virtual void DuplicateUpdated(size_t /*lineNumber*/, const CNode& /*node*/) {}
    // Another Database with the line's number but another path is removed with
    // its subtree, right after this call.
    virtual void DuplicateRemoved(size_t /*lineNumber*/, const CNode& /*node*/) {}
};
