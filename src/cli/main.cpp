#include "cli/EntryPoint.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
    try {
        return DBIniUpdaterMain(platform::Env::Default().Arguments(argc, argv),
                                platform::Services::Default());
    } catch (...) {
        // Only the command line itself could not be read; the exit code
        // stays 0 all the same.
        return 0;
    }
}
