#include <QCoreApplication>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Interrupt.h"
#include "base/CoreDumps.h"

// The image pass needs a Qt application object for its image plug-ins; a core
// one, so that no display is needed.
int main(int argc, char* argv[]) {
    KeepSecretsOutOfCoreDumps();
    const std::vector<std::string> arguments(argv, argv + argc);
    Interrupt::Install();
    QCoreApplication application(argc, argv);
    CCommandLine commandLine;
    return commandLine.Run(arguments);
}
