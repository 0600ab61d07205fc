// Pravex: finds the devices on the local network and re-addresses them.
#include "app/Log.h"

#include <QApplication>
#include <QDialog>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QDialog dlg;
    dlg.setWindowTitle("Pravex");
    return dlg.exec() == QDialog::Accepted ? 0 : 0;
}
