#pragma once

// What the desktop program does for its command line: only the first argument counts,
// compared in upper case.
enum TDesktopCommand {
    DESKTOP_INTERACTIVE = 0,        // no argument or any other: the main window
    DESKTOP_INSTALL_PROVIDER = 1,   // "INSTALL_PROVIDER": registers the two provider libraries
    DESKTOP_UNINSTALL_PROVIDER = 2, // "UNINSTALL_PROVIDER": removes them and their certificates
};

TDesktopCommand DesktopCommandOf(int argc, char **argv);

// The program's exit codes. The installer reads them after the provider commands.
enum TDesktopExitCode {
    DESKTOP_EXIT_OK = 0,     // the command completed (and always after the interactive application)
    DESKTOP_EXIT_FAILED = 1, // the registration or its removal failed (the log says which step)
};

// The whole program: global start, the command or the interactive application, global stop.
// Returns the exit code.
int DesktopMain(int argc, char **argv);
