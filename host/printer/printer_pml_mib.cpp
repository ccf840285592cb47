// The Printer MIB and Host Resources objects of the simulated printer, in the PML table's
// text form: PML 2.x stands for 1.3.6.1.2.1.43.x and 3.x for 1.3.6.1.2.1.25.x. The tables
// are those a management tool reads for trays, supplies, alerts and the device: general
// settings, covers, inputs, outputs, markers, supplies, colorants, channels and alerts, the
// device, storage and printer tables of the host resources.
#include <string>

#include "host/printer/printer_pml.h"

namespace printer {

namespace {

void line(std::string* out, const std::string& oid, const char* type, const std::string& value,
          bool writable = false) {
    *out += oid + " " + type + (writable ? " rw " : " ") + value + "\n";
}

std::string n(int v) { return std::to_string(v); }

}  // namespace

std::string printerMibObjects() {
    std::string t;
    // prtGeneralTable (device 1); prtGeneralConfigChanges counts as Counter32 on the SNMP side.
    line(&t, "2.5.1.1.1.1", "signed", "3");
    line(&t, "2.5.1.1.2.1", "signed", "1", true);
    line(&t, "2.5.1.1.3.1", "enum", "3", true);
    line(&t, "2.5.1.1.4.1", "enum", "5");
    line(&t, "2.5.1.1.5.1", "enum", "3");
    line(&t, "2.5.1.1.6.1", "signed", "1");
    line(&t, "2.5.1.1.7.1", "signed", "1");
    line(&t, "2.5.1.1.8.1", "signed", "0", true);
    line(&t, "2.5.1.1.16.1", "string", "\\x01\\x15ZK LaserPrinter 9000");
    line(&t, "2.5.1.1.17.1", "string", "\\x01\\x15ZK00012345");
    // prtCoverTable: front door and toner door.
    for (int c = 1; c <= 2; ++c) {
        line(&t, "2.6.1.1.2.1." + n(c), "string", c == 1 ? "\\x01\\x15Front Door" : "\\x01\\x15Toner Door");
        line(&t, "2.6.1.1.3.1." + n(c), "enum", "4");
    }
    // prtInputTable: three trays, capacity and level writable as a tool would set them.
    const char* trays[] = {"Tray 1", "Tray 2", "Manual Feed"};
    for (int col = 2; col <= 13; ++col) {
        for (int i = 1; i <= 3; ++i) {
            std::string oid = "2.8.2.1." + n(col) + ".1." + n(i);
            if (col == 12) line(&t, oid, "signed", i == 3 ? "1" : "500", false);
            else if (col == 13) line(&t, oid, "signed", i == 3 ? "0" : n(100 * i), true);
            else if (col == 2 || col == 3) line(&t, oid, "enum", n(col == 2 ? 4 : 8));
            else line(&t, oid, "signed", n(col * 10 + i));
        }
    }
    for (int i = 1; i <= 3; ++i)
        line(&t, "2.8.2.1.18.1." + n(i), "string", std::string("\\x01\\x15") + trays[i - 1], true);
    // prtOutputTable: the face-down bin.
    for (int col = 2; col <= 12; ++col) line(&t, "2.9.2.1." + n(col) + ".1.1", "signed", n(col));
    // prtMarkerTable.
    for (int col = 2; col <= 15; ++col) line(&t, "2.10.2.1." + n(col) + ".1.1", "signed", n(col * 3));
    // prtMarkerSuppliesTable: four cartridges and the drum.
    const char* supplies[] = {"Black Cartridge", "Cyan Cartridge", "Magenta Cartridge", "Yellow Cartridge", "Imaging Drum"};
    for (int col = 2; col <= 9; ++col) {
        for (int s = 1; s <= 5; ++s) {
            std::string oid = "2.11.1.1." + n(col) + ".1." + n(s);
            if (col == 6) line(&t, oid, "string", std::string("\\x01\\x15") + supplies[s - 1]);
            else if (col == 9) line(&t, oid, "signed", n(100 - 10 * s), true);
            else line(&t, oid, "signed", n(col == 8 ? 100 : s));
        }
    }
    // prtMarkerColorantTable.
    const char* colours[] = {"black", "cyan", "magenta", "yellow"};
    for (int c = 1; c <= 4; ++c) {
        line(&t, "2.12.1.1.2.1." + n(c), "signed", "1");
        line(&t, "2.12.1.1.3.1." + n(c), "enum", "3");
        line(&t, "2.12.1.1.4.1." + n(c), "string", std::string("\\x01\\x15") + colours[c - 1]);
    }
    // prtAlertTable: one entry, the paper tray low warning.
    for (int col = 2; col <= 8; ++col) line(&t, "2.18.1.1." + n(col) + ".1.1", "signed", n(col));
    // Host resources: hrSystemUptime, hrStorageTable (hrStorageAllocationFailures as Counter32),
    // hrDeviceTable, hrPrinterTable.
    line(&t, "3.1.1.0", "signed", "12345");
    for (int col = 1; col <= 7; ++col) {
        for (int s = 1; s <= 2; ++s) {
            std::string oid = "3.2.3.1." + n(col) + "." + n(s);
            if (col == 3) line(&t, oid, "string", s == 1 ? "\\x01\\x15RAM" : "\\x01\\x15Disk");
            else line(&t, oid, "signed", n(col * 100 + s));
        }
    }
    for (int col = 1; col <= 6; ++col) {
        std::string oid = "3.3.2.1." + n(col) + ".1";
        if (col == 2 || col == 5) continue;  // in the built-in table
        if (col == 3) line(&t, oid, "string", "\\x01\\x15ZK LaserPrinter 9000");
        else line(&t, oid, "signed", n(col));
    }
    line(&t, "3.3.5.1.1.1", "enum", "3");
    line(&t, "3.3.5.1.2.1", "binary", "\\x00");
    return t;
}

}  // namespace printer
