#pragma once
#include <string>

// Hides secrets before a text reaches the log: the values of the "Auth:" and
// "Authorization:" header lines, and the quoted values of the JSON members that carry
// tokens, device codes or passwords ("accessToken", "token", "code", "content",
// "password", "pass"). A quoted "content" is the desktop token; nested contents are
// objects and stay readable.
std::string rot_MaskSecrets(const char *text, size_t len);
std::string rot_MaskSecrets(const char *text);
// The value as a record may show it: "***" when the member's name is one of the secret ones.
const char *rot_MaskNamedValue(const char *name, const char *value);
// "***" for any non-empty secret, so a record can still show whether one was present.
const char *rot_MaskValue(const char *secret);
