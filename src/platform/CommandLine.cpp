/*
 * Splits a command line in one pass using two flags: one for quoting, and one for whether the
 * current argument has begun. The second flag lets an empty quoted argument survive.
 */
#include "platform/CommandLine.h"

namespace platform {

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
    std::vector<std::u16string> args;
    std::u16string current;
    bool inArgument = false; // text or a quote since the last separating blank
    bool quoted = false;
    for (const char16_t c : line) {
        // A quote is never copied. It only flips quoting and marks an argument as started, which
        // is how "" yields an empty argument.
        if (c == u'"') {
            quoted = !quoted;
            inArgument = true;
        } else if ((c == u' ' || c == u'\t') && !quoted) {
            if (inArgument) {
                args.push_back(std::move(current));
                current.clear();
                inArgument = false;
            }
        } else {
            current.push_back(c);
            inArgument = true;
        }
    }
    // Flushes the last argument, including one left inside an open quote.
    if (inArgument) {
        args.push_back(std::move(current));
    }
    return args;
}

} // namespace platform
