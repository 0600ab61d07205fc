// Pravex: prepares a fresh client installation: finds the devices of the local network, moves
// those of another network into the workstation's, and writes the client's device and restore
// files.
#include "pravex/PravexApp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    CPravexApp app(std::vector<std::string>(argv + 1, argv + argc));
    // Started as an automation server there is nothing to serve here, so every road ends.
    app.InitInstance();
    return app.ExitInstance();
}
