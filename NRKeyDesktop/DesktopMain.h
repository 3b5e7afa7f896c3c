#pragma once

// What the desktop program does for its command line: only the first argument counts,
// compared in upper case.
enum TDesktopCommand {
    DESKTOP_INTERACTIVE = 0,        // no argument or any other: the main window
    DESKTOP_INSTALL_PROVIDER = 1,   // "INSTALL_PROVIDER": registers the two provider libraries
    DESKTOP_UNINSTALL_PROVIDER = 2, // "UNINSTALL_PROVIDER": removes them and their certificates
};

TDesktopCommand DesktopCommandOf(int argc, char **argv);

// The whole program: global start, the command or the interactive application, global stop.
// Always 0: the installer that runs the program reads nothing from its exit code.
int DesktopMain(int argc, char **argv);
