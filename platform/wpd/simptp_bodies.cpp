// Real bodies of the simulated PTP cameras, from published device summaries.

#include "platform/wpd/simptp_bodies.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/wpd/simptp_codec.h"
#include "platform/wpd/wpd_sim.h"

namespace simptp {

namespace {

// One property per line: "CODE[-LAST] TYPE ACCESS FORM ... = CURRENT", TYPE
// the data type in hex or S for STR, ACCESS rw or ro, FORM N, "R min max
// step" or "E v1,v2,..." (texts "|"-separated for S); a code range gives
// every code from CODE to LAST the same description.
std::vector<body_prop_t> parse_props(const char* const* lines, size_t count) {
  std::vector<body_prop_t> out;
  for (size_t l = 0; l < count; ++l) {
    std::string line = lines[l];
    size_t eq = line.find(" = ");
    std::string head = line.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : line.substr(eq + 3);
    std::istringstream in(head);
    std::string codes, type, access, form;
    in >> codes >> type >> access >> form;
    body_prop_t p;
    p.type = type == "S" ? (uint16_t)DT_STR : (uint16_t)std::strtoul(type.c_str(), nullptr, 16);
    p.settable = access == "rw";
    if (form == "R") {
      p.form = FORM_RANGE;
      in >> p.min >> p.max >> p.step;
    } else if (form == "E") {
      p.form = FORM_ENUMERATION;
      std::string list;
      in >> list;
      std::istringstream items(list);
      std::string item;
      while (list != "-" && std::getline(items, item, p.type == DT_STR ? '|' : ','))
        if (p.type == DT_STR)
          p.texts.push_back(item);
        else
          p.values.push_back(std::strtoll(item.c_str(), nullptr, 10));
    }
    if (p.type == DT_STR)
      p.text = value;
    else
      p.current = std::strtoll(value.c_str(), nullptr, 10);
    size_t dash = codes.find('-');
    uint32_t first = (uint32_t)std::strtoul(codes.substr(0, dash).c_str(), nullptr, 16);
    uint32_t last = dash == std::string::npos ? first : (uint32_t)std::strtoul(codes.substr(dash + 1).c_str(), nullptr, 16);
    for (uint32_t c = first; c <= last; ++c) {
      p.code = (uint16_t)c;
      out.push_back(p);
    }
  }
  return out;
}

template <size_t N>
std::vector<body_prop_t> props_of(const char* const (&lines)[N]) {
  return parse_props(lines, N);
}

// --- Canon EOS 80D. Operations, events and DeviceInfo properties are those
// of the published summary of the 80D; the object formats, the storage and
// the standard property's form, which that summary leaves out, are those of
// the published summary of the 700D (a body of the same interface). The
// body reports VendorExtensionID 6 and the manufacturer "Canon Inc." and
// names itself "Canon Digital Camera" on USB, as recorded Canon bodies do.

const char* const k_80d_props[] = {
    "D402 S ro N = Canon EOS 80D",
    "D407 6 ro N = 1",
    "D406 S rw N = Unknown Initiator",
    "D303 2 ro N = 1",
    "5001 2 ro E 100,0,75,0,50 = 100",
};

// What every Canon body shares: its names on USB, its vendor id, the
// VendorExtensionID it reports (Microsoft's) and its card.
body_t canon_body(int personality, const char* model, const char* version) {
  body_t b;
  b.personality = personality;
  b.manufacturer = "Canon Inc.";
  b.model = model;
  b.version = version;
  b.usb_manufacturer = "Canon Inc.";
  b.usb_product = "Canon Digital Camera";
  b.vendor_id = 0x04A9;
  b.extension_id = 6;
  b.storage.id = 0x00020001;
  b.storage.access = 0;
  b.storage.description = "SD";
  b.folders = {"DCIM", "100CANON"};
  b.file_prefix = "IMG_";
  b.raw_format = 0xB103;
  b.raw_extension = ".CR2";
  return b;
}

body_t make_80d() {
  body_t b = canon_body(WPD_SIM_CANON_EOS_80D, "Canon EOS 80D", "3-1.0.1");
  b.operations = {
      0x1002, 0x1003, 0x1001, 0x1004, 0x9101, 0x1005, 0x9102, 0x1006, 0x1007, 0x1008, 0x9103, 0x9170, 0x1009, 0x9104,
      0x9171, 0x100A, 0x100F, 0x9106, 0x1014, 0x1016, 0x101B, 0x100C, 0x100D, 0x9107, 0x9172, 0x912C, 0x9174, 0x9114,
      0x9115, 0x9116, 0x9117, 0x9109, 0x9173, 0x910A, 0x9132, 0x9033, 0x9068, 0x9069, 0x906A, 0x906B, 0x911A, 0x911D,
      0x911E, 0x911F, 0x9122, 0x9123, 0x9124, 0x9131, 0x9133, 0x9134, 0x9135, 0x913C, 0x913E, 0x913F, 0x9140, 0x9154,
      0x9155, 0x9157, 0x9158, 0x9159, 0x915A, 0x915B, 0x9160, 0x91FE, 0x91FF, 0x906C, 0x906D, 0x906E, 0x906F, 0x9108,
      0x9110, 0x912B, 0x9130, 0x913D, 0x915C, 0x915D, 0x911B, 0x911C, 0x9153, 0x9128, 0x9129, 0x902F, 0x910C, 0x910E,
      0x91F0, 0x9127, 0x91F1, 0x91E1, 0x91E2, 0x91E3, 0x91E4, 0x91E6, 0x91E7, 0x91E8, 0x91E9, 0x91EA, 0x91EB, 0x91EC,
      0x91ED, 0x91EE, 0x91EF, 0x91F8, 0x91F9, 0x9144, 0x9145, 0x91D3, 0x91D4, 0x9136, 0x9137, 0x9146, 0x9147, 0x9148,
      0x9149, 0x91DF, 0x91FB, 0x91FC, 0x914A, 0x910F, 0x914B, 0x9141, 0x9143, 0x100B, 0x9105, 0x912D, 0x912E, 0x912F,
      0x914C, 0x9139, 0x913A, 0x913B, 0x914E, 0x91D7, 0x91D8, 0x91D9, 0x91DA, 0x91DB, 0x91DC, 0x91DD, 0x91DE, 0x91D5,
      0x9180, 0x9181, 0x9182, 0x9183, 0x9184, 0x9185, 0x9138, 0x9118, 0x91F5, 0x91F6, 0x917F, 0x914D, 0x914F, 0x9150,
      0x91F2, 0x91F3, 0x91F4, 0x91FD, 0x9050, 0x9051, 0x905C, 0x905D, 0x9052, 0x9053, 0x9057, 0x9058, 0x9059, 0x905A,
      0x905B, 0x905F};
  b.events = {0xC181, 0x4003, 0xC183, 0xC184, 0xC185, 0xC186, 0xC187, 0xC188, 0xC189, 0xC18A,
              0xC18B, 0xC18D, 0xC18E, 0xC18F, 0xC190, 0xC191, 0xC1A0, 0xC1A1, 0x4009};
  b.properties = {0xD402, 0xD407, 0xD406, 0xD303, 0x5001};
  b.capture_formats = {0x3801};
  b.playback_formats = {0x3001, 0x3002, 0x3006, 0x300A, 0x3008, 0x3801, 0xB101, 0xB103, 0xBF02, 0x3800, 0xB104, 0xB105};
  b.props = props_of(k_80d_props);
  return b;
}

// --- Canon PowerShot G5 X: a PowerShot that speaks the EOS bodies' remote
// protocol but lists none of the Canon settings in its DeviceInfo (only 25
// properties, of the D0xx, D3xx and D4xx ranges) and has no Canon device
// info: its settings come only as GetEvent records. Its operations are the
// EOS remote operations without Canon_GetDeviceInfoEx and without
// Canon_RequestDevicePropValue (it tells every value unasked); the rest as
// the 80D.

const char* const k_g5x_props[] = {
    "D001-D015 2 ro N = 0",
    "D303 2 ro N = 1",
    "D402 S ro N = Canon PowerShot G5 X",
    "D406 S rw N = Unknown Initiator",
    "D407 6 ro N = 1",
};

body_t make_g5x() {
  body_t b = canon_body(WPD_SIM_CANON_POWERSHOT_G5X, "Canon PowerShot G5 X", "1-1.0.0.0");
  b.operations = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009, 0x100B, 0x100F,
                  0x1014, 0x1016, 0x101B, 0x910F, 0x9110, 0x9114, 0x9115, 0x9116, 0x9117, 0x9118, 0x911A,
                  0x9128, 0x9129, 0x9153, 0x9154, 0x9155, 0x9158, 0x9159, 0x9160};
  b.events = {0xC181, 0xC186, 0xC189, 0xC18A, 0xC18B};
  b.props = props_of(k_g5x_props);
  for (const body_prop_t& p : b.props) b.properties.push_back(p.code);
  b.capture_formats = {0x3801};
  b.playback_formats = {0x3001, 0x3801, 0xB103};
  return b;
}

// --- Nikon D750, from its published summary: DeviceInfo lists, the
// vendor properties its GetVendorPropCodes gives (the summary shows them
// after the MTP properties 0xD303, 0xD406 and 0xD407 that end DeviceInfo's
// list), every property's type, access, form and value as shown (the body
// was in program mode: aperture and shutter speed read only), and its first
// card slot. The summary's vendor extension id is the host's reading; the
// body reports the MTP one (6) with its description, as recorded bodies do.
// Owner texts are left empty.

#define SPACES36 "                                    "
const char* const k_d750_props[] = {
    "5001 2 ro R 1 100 1 = 60",
    "5003 S rw E 6016x4016|4512x3008|3008x2008 = 6016x4016",
    "5004 2 rw E 0,1,2,4,5,6,7 = 7",
    "5005 4 rw E 2,4,5,6,7,32784,32785,32786,32787 = 2",
    "5007 4 ro E 350,400,450,500,560,630,710,800,900,1000,1100,1300,1400,1600,1800,2000,2200 = 350",
    "5008 6 ro R 2400 8500 1 = 2400",
    "500A 4 ro E 1,32784,32785,32786,32787 = 32786",
    "500B 4 rw E 2,3,4,32784 = 3",
    "500C 4 rw E 2,4,32784,32785,32786,32787 = 32784",
    "500D 6 ro E 2,3,4,5,6,8,10,12,15,20,25,31,40,50,62,80,100,125,166,200,250,333,400 = 400",
    "500E 4 ro E 1,2,3,4,32784,32790,32792,32793,32848,32849 = 2",
    "500F 4 rw E 50,64,80,100,125,160,200,250,320,400,500,640,800,1000,1250,1600,2000,2500,3200,4000,5000,6400,8000,"
    "10000,12800,16000,20000,25600,51200 = 200",
    "5010 3 rw E -5000,-4666,-4333,-4000,-3666,-3333,-3000,-2666,-2333,-2000,-1666,-1333,-1000,-666,-333,0,333,666,1000,"
    "1333,1666,2000,2333,2666,3000,3333,3666,4000,4333,4666,5000 = 0",
    "5011 S rw N = 20141203T211048",
    "5013 4 ro E 1,2,32784,32785,32786,32790,32792 = 1",
    "5018 4 rw R 1 100 1 = 1",
    "501C 4 rw E 2,32784,32785,32786,32787,32788,32789 = 32785",
    "501E S ro N = ",
    "501F S ro N = ",
    "D303 2 ro N = 1",
    "D406 S rw N = Windows/6.0.5330.0 MTPClassDriver/6.0.5330.0",
    "D407 6 ro N = 1",
    "D015-D016 2 rw R 0 1 1 = 0",
    "D017-D01D 4 rw R 0 1224 1 = 612",
    "D01E 4 rw R 2500 10000 10 = 5000",
    "D01F 2 rw R 1 6 1 = 1",
    "D021-D024 S rw N = " SPACES36,
    "D026-D029 6 ro N = 32702807",
    "D02E 2 rw R 0 40 1 = 0",
    "D02F 2 rw R 0 22 1 = 0",
    "D030 2 rw R 0 3 1 = 0",
    "D031 2 rw R 0 1 1 = 1",
    "D032 2 rw R 0 1 1 = 0",
    "D033 2 rw R 0 1 1 = 1",
    "D034 2 rw R 0 2 1 = 2",
    "D037 2 rw R 0 6 1 = 255",
    "D038-D039 S rw N = " SPACES36,
    "D03A-D03B 4 rw R 0 1224 1 = 612",
    "D03C-D03D 2 rw R 0 1 1 = 0",
    "D03E-D03F 6 ro N = 32702807",
    "D045 2 rw R 0 1 1 = 0",
    "D048-D049 2 rw R 0 1 1 = 0",
    "D04F 2 rw R 0 1 1 = 0",
    "D051 2 rw R 0 5 1 = 2",
    "D053-D054 2 rw R 0 1 1 = 1",
    "D055-D056 2 rw R 0 1 1 = 0",
    "D059 2 rw R 0 4 1 = 1",
    "D05A-D05C 1 rw R -6 6 1 = 0",
    "D05D 2 rw R 0 3 1 = 1",
    "D061 2 rw E 0,2,3,4 = 0",
    "D067 5 ro N = 4521080",
    "D068 2 rw R 0 5 1 = 3",
    "D069 2 rw R 1 100 1 = 100",
    "D06A 2 rw R 0 3 1 = 3",
    "D06B 2 rw R 0 1 1 = 0",
    "D06C 2 rw R 0 2 1 = 1",
    "D070 2 rw R 0 3 1 = 2",
    "D072-D073 S rw N = ",
    "D074 2 rw R 0 7 1 = 2",
    "D075 2 rw R 0 11 1 = 0",
    "D078 2 rw R 0 4 1 = 0",
    "D07A 2 rw R 0 1 1 = 0",
    "D07D-D07E 5 ro N = -1",
    "D087 2 rw R 0 1 1 = 0",
    "D08A 2 rw R 0 1 1 = 0",
    "D08D 2 rw R 0 1 1 = 0",
    "D08F 2 rw R 0 3 1 = 3",
    "D090 S rw N = " SPACES36,
    "D091-D092 2 rw R 0 1 1 = 0",
    "D093 2 rw R 0 8 1 = 0",
    "D09C 2 ro R 0 1 1 = 0",
    "D0A0 2 rw R 0 6 1 = 0",
    "D0A2 2 rw R 0 5 1 = 0",
    "D0A3 2 rw R 0 1 1 = 0",
    "D0A4 6 ro N = 0",
    "D0A7 2 rw R 0 1 1 = 0",
    "D0A8 2 rw R 1 20 1 = 15",
    "D0AA 2 rw R 0 1 1 = 0",
    "D0AB 4 ro N = 32894",
    "D0AC-D0AD 2 rw R 0 1 1 = 0",
    "D0AE 2 rw R 0 29 1 = 24",
    "D0B5 6 ro N = 5000",
    "D0C0 2 rw R 0 1 1 = 0",
    "D0C1 2 ro R 0 5 1 = 3",
    "D0C2 2 ro R 0 7 1 = 0",
    "D0C3 2 ro R 1 1 1 = 1",
    "D0C4 2 ro R 0 2 1 = 0",
    "D0C5 2 ro R 0 2 1 = 2",
    "D0C6 2 ro R 0 3 1 = 0",
    "D0C7 2 ro R 0 4 1 = 0",
    "D0E0 4 ro N = 180",
    "D0E1 2 ro R 0 1 1 = 1",
    "D0E2 2 ro N = 39",
    "D0E3 6 ro N = 2400",
    "D0E4 6 ro N = 8500",
    "D0E5 4 ro N = 350",
    "D0E6 4 ro N = 450",
    "D0F7 2 rw R 0 3 1 = 1",
    "D0F8 2 rw R 0 1 1 = 0",
    "D0F9 2 rw R 0 18 1 = 255",
    "D0FC-D0FD 2 ro R 0 28 1 = 19",
    "D100 6 ro E 69536,68736,68036,67536,67136,66786,66536,66336,66176,66036,65936,65856,65786,65736,65696,65661,65636,"
    "65616,65596,65586,65576,65566,65561 = 65561",
    "D101 2 ro R 0 1 1 = 0",
    "D102 2 ro N = 0",
    "D104-D106 2 ro R 0 1 1 = 0",
    "D108 2 rw R 0 51 1 = 0",
    "D109 1 rw R -30 30 2 = 0",
    "D10B 2 rw R 0 2 1 = 0",
    "D10E 2 ro R 0 3 1 = 1",
    "D120-D121 2 ro R 0 1 1 = 0",
    "D122 2 ro R 0 3 1 = 0",
    "D124 1 ro R -18 18 1 = 0",
    "D125 2 ro R 0 7 1 = 0",
    "D126 1 rw R -18 6 2 = 0",
    "D12D 2 ro R 0 1 1 = 0",
    "D130 2 rw R 0 2 1 = 0",
    "D132 2 rw R 0 4 1 = 3",
    "D141 2 rw R 0 1 1 = 0",
    "D148 2 rw R 0 2 1 = 2",
    "D149 2 rw R 0 1 1 = 1",
    "D14E 2 rw R 0 5 1 = 4",
    "D14F 2 rw R 0 6 1 = 3",
    "D150 2 rw R 0 48 1 = 24",
    "D152-D155 4 rw R 0 1224 1 = 612",
    "D158-D15A 2 rw R 0 1 1 = 0",
    "D15B 4 ro R 100 999 1 = 100",
    "D15C-D15D 2 rw R 0 1 1 = 0",
    "D161 2 rw R 0 4 1 = 2",
    "D163 2 rw R 0 1 1 = 0",
    "D164 2 rw R 0 29 1 = 29",
    "D167 2 rw R 0 3 1 = 0",
    "D16A 2 rw R 0 1 1 = 1",
    "D183 2 rw R 0 29 1 = 24",
    "D197 2 rw E 0,1 = 0",
    "D1A2 2 ro R 0 1 1 = 0",
    "D1A3 2 rw R 0 7 1 = 0",
    "D1A4 6 ro N = 0",
    "D1A5-D1A6 2 ro E 0,1 = 0",
    "D1A8 6 ro E 69536,68736,68036,67536,67136,66786,66536,66336,66176,66036,65936,65856,65786,65736,65696,65661,65636,"
    "65616,65596 = 69536",
    "D1A9 4 ro E 350,400,450,500,560,630,710,800,900,1000,1100,1300,1400,1600,1800,2000,2200 = 350",
    "D1AA 6 rw E 100,125,160,200,250,320,400,500,640,800,1000,1250,1600,2000,2500,3200,4000,5000,6400,8000,10000,12800,"
    "16000,20000,25600,51200 = 100",
    "D1AB 3 ro E -3000,-2666,-2333,-2000,-1666,-1333,-1000,-666,-333,0,333,666,1000,1333,1666,2000,2333,2666,3000 = 0",
    "D1AC 2 rw E 1,2 = 2",
    "D1AF 4 ro E 2,3,32784 = 3",
    "D1B0 2 ro R 0 3 1 = 0",
    "D1B1 1 ro R -60 60 1 = 0",
    "D1B2 2 ro R 0 1 1 = 0",
    "D1B3 2 ro R 0 1 1 = 1",
    "D1B4 2 ro R 0 100 1 = 10",
    "D1C0-D1C1 2 ro R 0 1 1 = 0",
    "D1F0 2 rw R 0 1 1 = 0",
    "D1F1 4 ro R 0 65535 1 = 553",
    "D1F2 2 ro R 0 3 1 = 3",
    "D1F4 1 rw R -2 2 1 = 0",
    "D200 4 rw E 1,2,3,4,5,6,7,201,202,203,204,205,206,207,208,209 = 1",
    "D201 4 ro E - = 0",
    "D20E-D20F 2 rw R 0 1 1 = 0",
    "D210 2 rw R 0 1 1 = 1",
    "D211 2 rw R 0 1 1 = 0",
    "D212-D213 4 rw R 0 1224 1 = 612",
    "D214 2 rw R 0 6 1 = 3",
    "D215-D219 4 rw R 0 1224 1 = 612",
    "D21A 4 rw R 2500 10000 10 = 5000",
    "D21B 2 rw R 0 48 1 = 24",
    "D21C 2 rw R 1 6 1 = 1",
    "D21D-D222 S rw N = " SPACES36,
    "D223-D228 6 ro N = 32702807",
    "D229-D22E 4 rw R 0 1224 1 = 612",
    "D22F-D235 2 rw R 0 1 1 = 0",
    "D236 2 rw R 0 3 1 = 2",
    "D237 4 rw E 1,2,3,4,5,6,7,100,201,202,203,204,205,206,207,208,209 = 100",
    "D238 4 ro E - = 0",
    "D239 1 rw R -6 6 1 = 0",
    "D23A 4 rw E 2,4,5,6,32784,32785,32786,32787,32789 = 32789",
};
#undef SPACES36

body_t make_d750() {
  body_t b;
  b.personality = WPD_SIM_NIKON_D750;
  b.manufacturer = "Nikon Corporation";
  b.model = "D750";
  b.version = "V1.00f";
  b.usb_manufacturer = "NIKON";
  b.usb_product = "NIKON DSC D750";
  b.vendor_id = 0x04B0;
  b.extension_id = 6;
  b.extension_desc = "Microsoft.com/DeviceServices:";
  b.operations = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009, 0x100A, 0x100B, 0x100C,
                  0x100D, 0x100E, 0x100F, 0x1014, 0x1015, 0x1016, 0x101B, 0x90C0, 0x90C1, 0x90C2, 0x90C3, 0x90C4,
                  0x90C7, 0x90C8, 0x90C9, 0x90CA, 0x90CB, 0x90CC, 0x90CD, 0x90CE, 0x90CF, 0x9201, 0x9202, 0x9203,
                  0x9204, 0x9205, 0x9206, 0x9207, 0x9209, 0x920A, 0x920B, 0x920C, 0x9400, 0x9402, 0x9403, 0x9404,
                  0x9405, 0x9406, 0x9407, 0x9408, 0x9409, 0x940A, 0x940B, 0x940C, 0x940D, 0x940E, 0x940F, 0x9410};
  b.events = {0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x4007, 0x4008,
              0x4009, 0x400A, 0x400C, 0x400D, 0xC101, 0xC102, 0xC105};
  b.properties = {0x5001, 0x5003, 0x5004, 0x5005, 0x5007, 0x5008, 0x500A, 0x500B, 0x500C, 0x500D, 0x500E,
                  0x500F, 0x5010, 0x5011, 0x5013, 0x5018, 0x501C, 0x501E, 0x501F, 0xD303, 0xD406, 0xD407};
  b.capture_formats = {0x3801, 0x3000};
  b.playback_formats = {0x3801, 0x3000, 0x3001, 0x3008, 0x380D, 0x3006, 0x3002, 0x300D};
  b.props = props_of(k_d750_props);
  for (const body_prop_t& p : b.props)
    if (p.code >= 0xD000 && p.code != 0xD303 && p.code != 0xD406 && p.code != 0xD407) b.vendor_properties.push_back(p.code);
  b.storage.id = 0x00010001;
  b.storage.access = 2;
  b.storage.label = "NIKON D750  [Slot 1]";
  b.folders = {"DCIM", "100NCD750"};
  b.file_prefix = "DSC_";
  b.raw_format = 0x3000;
  b.raw_extension = ".NEF";
  return b;
}

}  // namespace

const body_t* body_of(int personality) {
  // kept for static destructors' hooks
  static const body_t* bodies[] = {new body_t(make_80d()), new body_t(make_d750()), new body_t(make_g5x())};
  for (const body_t* b : bodies)
    if (b->personality == personality) return b;
  return nullptr;
}

}  // namespace simptp
