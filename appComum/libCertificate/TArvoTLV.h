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
    unsigned int TagNumber;           // the tag bytes as a big-endian number (0x30, 0x9F02...)
    TArvoMemory TagValue;             // the value bytes (the whole input for the root element)
    unsigned int TagValueLen;
    int TagClass;                     // 0 universal, 1 application, 2 context-specific, 3 private
    int TagConstructed;               // 1 when bit 0x20 of the first tag byte is set

    TArvoTLV();
    ~TArvoTLV();
    TArvoTLV(const TArvoTLV &) = delete;
    TArvoTLV &operator=(const TArvoTLV &) = delete;

    int Clear();
    int AddTag(unsigned int tagNumber, const TArvoMemory *data);
    int AddTag(unsigned int tagNumber, const void *bytes, unsigned int length, bool reverse);
    int SetValue(unsigned int tagNumber, const void *bytes, unsigned int length, bool reverse);
    // The child with this tag after passing over `skip` earlier ones; this element for tag 0.
    TArvoTLV *GetValueTLV(unsigned int tagNumber, unsigned short skip);
    int Decode(const TArvoMemory *DataToParse);
    int Encode();

    // Deepest nesting of constructed elements Decode accepts.
    enum { MAX_DEPTH = 64 };

private:
    unsigned int depth; // nesting level below the element Decode was first called on

    void DestroyChildren();
    static unsigned char SizeClass(unsigned int length);
};
