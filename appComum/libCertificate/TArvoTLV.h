#pragma once
#include "TArvoList.h"
#include "TArvoMemory.h"

// One tag-length-value element of the ASN.1 basic encoding (X.690) and the elements inside it.
// Decode parses a byte string into children (recursing into constructed values), Encode writes
// the children back in the definite length form. An element owns its children.
class TArvoTLV {
public:
    TArvoList ListTLV;                // owned TArvoTLV children, in order
    unsigned char TagValueLenBytes;   // 1 below 128, 2 below 256, 3 below 65,536, else 4
    unsigned char TagNumberLenBytes;  // bytes of the tag, 1 to 4
    // The identifier bytes as a big-endian number (0x30 for SEQUENCE, 0x9F02...): class,
    // constructed bit and tag number as they are written, not the bare tag number.
    unsigned int TagNumber;
    TArvoMemory TagValue;             // the value bytes (the whole input for the root element)
    unsigned int TagValueLen;
    int TagClass;                     // 0 universal, 1 application, 2 context-specific, 3 private
    int TagConstructed;               // 1 when bit 0x20 of the first tag byte is set

    TArvoTLV();
    ~TArvoTLV();
    TArvoTLV(const TArvoTLV &) = delete;
    TArvoTLV &operator=(const TArvoTLV &) = delete;

    int Clear();
    // The tag arguments are identifier bytes as TagNumber holds them; one that is not a complete
    // identifier (0x1F alone, 0x0102, 0x9F80) is refused. TagFromNumber makes them.
    int AddTag(unsigned int tagNumber, const TArvoMemory *data);
    int AddTag(unsigned int tagNumber, const void *bytes, unsigned int length, bool reverse);
    int SetValue(unsigned int tagNumber, const void *bytes, unsigned int length, bool reverse);
    // The child with this tag after passing over `skip` earlier ones; this element for tag 0.
    TArvoTLV *GetValueTLV(unsigned int tagNumber, unsigned short skip);
    // Definite lengths only (DER). A failure leaves neither children nor value behind.
    int Decode(const TArvoMemory *DataToParse);
    int Encode();

    // The identifier bytes of a tag number of a class (0 universal, 1 application, 2 context-
    // specific, 3 private), primitive or constructed: one byte for numbers up to 30, else 0x1F
    // with the class bits and the number in base-128 digits (0x9F1F for context-specific 31).
    // 0 when they would not fit TagNumber's four bytes (numbers above 2,097,151).
    static unsigned int TagFromNumber(int tagClass, int constructed, unsigned int number);
    // The tag number inside identifier bytes (30 for 0x1E, 31 for 0x9F1F, 2 for 0x9F02).
    static unsigned int NumberFromTag(unsigned int tagNumber);
    // 1 when the bytes form one complete identifier: a single byte whose low five bits are not
    // all set, or such a first byte followed by base-128 digits (bit 0x80 on every digit but the
    // last, no leading zero digit).
    static int IsValidTag(unsigned int tagNumber);

    // Deepest nesting of constructed elements Decode accepts.
    enum { MAX_DEPTH = 64 };

private:
    unsigned int depth; // nesting level below the element Decode was first called on

    void DestroyChildren();
    static unsigned char SizeClass(unsigned int length);
};
