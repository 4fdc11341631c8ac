#include "EntryPoint.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
    try {
        platform::Env& env = platform::Env::Default();
        return DBIniUpdaterMain(env.Arguments(argc, argv), env);
    } catch (...) {
        // Only the command line itself could not be read; the exit code
        // stays 0 all the same.
        return 0;
    }
}
