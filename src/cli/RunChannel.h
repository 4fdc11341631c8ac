// What a run that works as another account (platform::Env::RunAs) sends back
// to the process that started it: its log lines as they come, then its
// report and how it ended. The receiving side takes these as texts and
// numbers only: nothing in them names a file to act on.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

enum class FrameKind : char {
    Log = 'L',    // one log entry, its time and line end included
    Report = 'R', // the --report document
    End = 'E',    // how the run ended (SRunEnd)
};

// "<kind><length>:<payload>".
std::string Frame(FrameKind kind, std::string_view payload);

// How the work of a run ended, as the administrator's side needs it.
struct SRunEnd {
    int Status = 0;         // the exit status the work asks for
    int Errors = 0;         // errors it reported
    bool Changes = false;   // it changed the settings file (a dry run: would)
    std::u16string Summary; // the log's closing line, without the error count

    std::string Encode() const;
    // False for a payload that is not one.
    static bool Decode(std::string_view payload, SRunEnd* end);
};

// Cuts the received bytes into frames.
class CFrameReader {
public:
    // Calls `frame` for each frame complete so far. Returns false, and takes
    // nothing more, once the bytes are not frames.
    bool Feed(std::string_view bytes,
              const std::function<void(FrameKind, std::string_view)>& frame);
    // A frame begun and not ended.
    bool Pending() const { return !buffer_.empty(); }

private:
    std::string buffer_;
    bool broken_ = false;
};
