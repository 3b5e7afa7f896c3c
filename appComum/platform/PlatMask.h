#pragma once
#include <cstddef>
#include <string>

#include "TPlatMaskStream.h"

// Hides secrets before a text reaches the log. The secret member names are "accessToken",
// "token", "code", "content", "password", "pass", "dna" and "reqValue" (tokens, device codes,
// passwords, the machine digest, which alone obtains a desktop token, and the installation
// report's record, which holds it in hexadecimal), compared in any letter case as the parser
// does, after JSON's escapes are decoded. What is hidden in a text is described in
// TPlatMaskStream.h.

// The masked form of a whole text (rot_MaskSecrets(text, len) = one TPlatMaskStream chunk).
std::string rot_MaskSecrets(const char *text, size_t len);
std::string rot_MaskSecrets(const char *text);
// 1 when a member name, as written between its quotes (escapes allowed), is a secret one.
int rot_IsSecretName(const char *name);
// The same for a name already decoded, len bytes.
int rot_IsSecretNameText(const char *name, size_t len);
// The value as a record may show it: "***" when the member's name is a secret one, "" for null.
const char *rot_MaskNamedValue(const char *name, const char *value);
// A member's value as a trace record may show it, nested objects and arrays included: a secret
// member's value is "***" ("content" holding an object or array stays readable), and every other
// value is passed through rot_MaskSecrets. "" for null.
std::string rot_MaskMember(const char *name, const char *value, int isNested);
// "***" for any non-empty secret, so a record can still show whether one was present.
const char *rot_MaskValue(const char *secret);
