#include "EntryPoint.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
    try {
        platform::Env& env = platform::Env::Default();
        return DBIniUpdaterMain(env.Arguments(argc, argv), env);
    } catch (...) {
        return 0;
    }
}
