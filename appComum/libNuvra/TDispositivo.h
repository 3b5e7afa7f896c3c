#pragma once

// One mobile device associated with the user's account, as the service lists it. Each text is
// owned (C heap) or null when the service sent none.
class TDispositivo {
public:
    char *IMEI;
    char *Nome;           // Windows-1252: the low byte of each character received
    char *DataAssociacao; // "dd/mm/yyyy hh:nn:ss"
    char *Apelido;        // like Nome

    TDispositivo();
    ~TDispositivo();
    TDispositivo(const TDispositivo &) = delete;
    TDispositivo &operator=(const TDispositivo &) = delete;

    void Clear();
    // Clear, then each member whose argument is not null: SetIMEI as received; SetNome and
    // SetApelido decoded from UTF-8; SetDataAssociacao read as "yyyy-mm-dd hh:nn:ss" (with
    // optional fractions of a second) and written "dd/mm/yyyy hh:nn:ss". A date that is not
    // one is logged and left null.
    void SetInfo(const char *SetIMEI, const char *SetNome, const char *SetDataAssociacao, const char *SetApelido);

    // UTF-8 text as Windows text of one byte per character: the low byte of each UTF-16 unit.
    // A new C-heap string; null for null or without memory.
    static char *NarrowUtf8(const char *utf8);
    // "yyyy-mm-dd hh:nn:ss[.zzz]" as a new "dd/mm/yyyy hh:nn:ss"; null when it is not a valid
    // date and time.
    static char *FormatDate(const char *text);
};
