"""The JSON the desktop and provider clients can read.

Their parser takes a small subset of JSON: no whitespace between tokens other than the space,
no escape processing inside strings (a backslash-quote ends a string), no empty object or
array, and nested objects and arrays are delimited by counting braces or brackets, also the
ones inside quoted text. Every answer of the service is therefore written compactly, with
UTF-8 text as raw bytes, and refuses any text that would need an escape or would upset the
bracket counting.
"""

import json

# Characters that may not appear in a text the clients read.
FORBIDDEN_CHARS = frozenset('"\\{}[]') | frozenset(chr(c) for c in range(0x20)) | {"\x7f"}


class NotClientSafe(ValueError):
    pass


def unsafe_char(text):
    """The first character of `text` that the clients cannot read back, or None."""
    for ch in text:
        if ch in FORBIDDEN_CHARS:
            return ch
    return None


def check(value, where="$"):
    """Raises NotClientSafe when `value` cannot be sent to the clients as is."""
    if isinstance(value, bool) or value is None:
        return
    if isinstance(value, int):
        return
    if isinstance(value, str):
        bad = unsafe_char(value)
        if bad is not None:
            raise NotClientSafe("%s: character %r cannot be sent" % (where, bad))
        return
    if isinstance(value, dict):
        if not value:
            raise NotClientSafe("%s: empty object" % where)
        for key, item in value.items():
            if not isinstance(key, str) or not key:
                raise NotClientSafe("%s: invalid member name %r" % (where, key))
            check(key, where + "." + key)
            check(item, where + "." + key)
        return
    if isinstance(value, (list, tuple)):
        if not value:
            raise NotClientSafe("%s: empty array" % where)
        for index, item in enumerate(value):
            check(item, "%s[%d]" % (where, index))
        return
    raise NotClientSafe("%s: values of type %s are not sent" % (where, type(value).__name__))


def encode(value):
    """Compact UTF-8 JSON of `value`, after `check`."""
    check(value)
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    return text.encode("utf-8")


def envelope(status, message=None, content=None):
    """The service's answer object: "status", then "message" and "content" when given."""
    doc = {"status": int(status)}
    if message is not None:
        doc["message"] = message
    if content is not None:
        doc["content"] = content
    return encode(doc)
