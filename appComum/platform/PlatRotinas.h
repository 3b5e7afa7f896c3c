#pragma once

// Common routines shared by every module.

// Creates one directory (its parent must exist); an existing directory or a failure is only logged.
void CreatePath(const char *PathName);

// "WIN32": the platform part of every log file name.
const char *rot_PlatformName();
