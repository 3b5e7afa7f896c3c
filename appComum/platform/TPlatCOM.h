#pragma once

enum { PLAT_COM_TEXT_SIZE = 100 };

// Description of a physical disk; each text zero-filled, cut to fit with its terminator.
struct TPlatDiskInfo {
    char ProductId[PLAT_COM_TEXT_SIZE];
    char VendorId[PLAT_COM_TEXT_SIZE];
    char SerialNumber[PLAT_COM_TEXT_SIZE];
};

// The first processor's name and identifier, as the system describes them.
struct TPlatCPUInfo {
    char ProcessorName[PLAT_COM_TEXT_SIZE];
    char ProcessorId[PLAT_COM_TEXT_SIZE];
};

// Hardware facts the machine identity is built from. No state, no trace records.
class TPlatCOM {
public:
    // The storage-device descriptor of \\.\PhysicalDrive<index>. The record is changed only
    // when the descriptor was read.
    int GetDiskInfo(int index, TPlatDiskInfo *info);
    // "ProcessorNameString" and "Identifier" of CentralProcessor\0; a missing value leaves
    // its field as it was.
    int GetCPUInfo(TPlatCPUInfo *info);
};
