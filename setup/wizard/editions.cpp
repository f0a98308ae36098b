/*
 * Picks the edition to install and works out its archive, marker, record and default directory
 * from constant tables. edition_choose drives this: it probes for markers unless `unpacked` is
 * set, takes the given type, the single hit or the chooser's answer, then fills the choice from
 * the edition's table entry. Two indexes tie the tables together: the edition number less one
 * selects the entry, and the entry's record number selects the built-in record. No state is kept
 * between calls. The licence reflow and the driver type prefix stand apart from that path.
 */
#include "setup/wizard/editions.h"

#include <cstdio>

namespace {

const unsigned pref_A[] = {4, 3, 2, 1, 5, 6, 7, 8, 9, 0};
const unsigned pref_B[] = {9, 8, 4, 3, 5, 6, 7, 0};
const unsigned pref_C[] = {9, 8, 7, 6, 5, 0};
const char switches_s1[] = "-jt -x89=1 -L4 -k9 -x117=2";
const char switches_s2[] = "-x80=0";

// A row's position is the record number an edition entry refers to, so a row put in between would
// shift the records of the editions that use the rows behind it. Row 0 also serves any number out
// of range.
const edition_record builtin_records[edition_record_count] = {
    {0xffffffff, 0x10, 0, 0x0, 1, 2, 2, 2, 2, 1, 0, 1, 1, 1, 1, 1, 1, 2, pref_A, 1, 1, 1, 1, 1, 1, 1, nullptr, 0, "Modern", switches_s1}, // 0
    {0x1ed8, 0x0, 1, 0x0, 11, 2, 0, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1, 2, pref_A, 0, 1, 1, 1, 1, 1, 0, nullptr, 0, "Modern", ""}, // 1
    {0x1ed8, 0x0, 1, 0x0, 11, 2, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 2, pref_A, 0, 1, 1, 1, 1, 1, 0, nullptr, 0, "Modern", ""}, // 2
    {0x1ed8, 0x0, 1, 0x0, 11, 2, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 2, pref_A, 0, 1, 1, 1, 1, 1, 0, nullptr, 0, "Modern", ""}, // 3
    {0x1ed8, 0x0, 1, 0x0, 11, 2, 1, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 2, pref_A, 0, 1, 1, 1, 1, 1, 0, nullptr, 0, "Modern", ""}, // 4
    {0x1ed8, 0x0, 1, 0x0, 11, 2, 0, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1, 2, pref_A, 0, 1, 1, 1, 1, 1, 0, nullptr, 0, "Modern", ""}, // 5
    {0x1ed8, 0x0, 1, 0x0, 11, 2, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 2, pref_A, 0, 1, 1, 1, 1, 1, 0, nullptr, 0, "Modern", ""}, // 6
    {0x1ed8, 0x0, 1, 0x0, 11, 2, 0, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 2, pref_A, 0, 1, 1, 1, 1, 1, 0, nullptr, 0, "Modern", ""}, // 7
    {0x1ed8, 0x0, 1, 0x0, 11, 2, 0, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 2, pref_A, 1, 1, 1, 1, 1, 1, 0, "oem_partner_8", 0, "Modern", ""}, // 8
    {0x1ed8, 0x0, 1, 0x0, 11, 2, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 2, pref_A, 0, 1, 1, 1, 1, 1, 0, nullptr, 0, "Modern", ""}, // 9
    {0x1ed8, 0x0, 1, 0x0, 11, 2, 2, 2, 1, 1, 0, 0, 0, 1, 1, 1, 1, 2, pref_A, 0, 1, 1, 1, 1, 1, 0, nullptr, 0, "Modern", ""}, // 10
    {0x1ed8, 0x0, 1, 0x0, 11, 2, 0, 1, 1, 1, 0, 0, 0, 1, 1, 0, 1, 1, pref_A, 0, 1, 1, 1, 1, 1, 0, nullptr, 0, "Modern", ""}, // 11
    {0x1ed8, 0x0, 1, 0x0, 11, 2, 0, 1, 0, 1, 1, 0, 0, 0, 2, 0, 0, 0, pref_C, 0, 0, 0, 0, 0, 1, 0, nullptr, 511, "Modern", ""}, // 12
    {0x1ed8, 0x0, 1, 0x0, 11, 2, 0, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 2, pref_A, 1, 1, 1, 1, 1, 1, 0, "oem_partner_13", 512, "Modern", ""}, // 13
    {0x1ed8, 0x0, 1, 0x0, 11, 2, 0, 1, 1, 1, 1, 0, 0, 1, 2, 1, 1, 2, pref_A, 0, 1, 1, 1, 1, 1, 0, nullptr, 31, "Modern", ""}, // 14
    {0x1ed8, 0x0, 1, 0x0, 11, 2, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, pref_A, 0, 0, 1, 1, 1, 1, 0, nullptr, 31, "Modern", ""}, // 15
    {0x1ed8, 0x0, 1, 0x0, 11, 2, 1, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 2, pref_A, 1, 1, 1, 1, 1, 1, 0, nullptr, 0, "Modern", switches_s2}, // 16
    {0x12d8, 0x0, 0, 0x0, 12, 2, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 1, pref_B, 0, 1, 0, 0, 0, 0, 0, nullptr, 0, "Modern", ""}, // 17
};

// Editions 1-24 in order. Partner editions have markers, captions and
// directories of their own.
const edition_entry editions[edition_count] = {
    {1, "ZORVDATA.FOO", 0, "ZORVDATA.FOO", dir_program_files, L"Zorv", L"Zorv &Standard"},
    {2, "QNSDATA.FOO", 0, "ZORVDATA.FOO", dir_program_files, L"Zorv", L"Zorv f\u00fcr &Quellnet"},
    {3, "OEMDATA.FOO", 17, "OEMDATA.FOO", dir_windows, L"ZorvOEM", L"Zorv OEM f\u00fcr &Yar"},
    {4, "NTADATA.FOO", 0, "ZORVDATA.FOO", dir_program_files, L"Zorv", L"Zorv for &Netaxa"},
    {5, "BRKDATA.FOO", 2, "BRKDATA.FOO", dir_program_files, L"Brackwater\\Zorv", L"Zorv for &Brackwater"},
    {6, "DSLCDATA.FOO", 12, "DSLCDATA.FOO", dir_windows_drive, L"ZorvDSL", L"Zorv for &DSL City"},
    {7, "YARDATA.FOO", 0, "ZORVDATA.FOO", dir_program_files, L"Zorv", L"Zorv &Standard (Yar DSL)"},
    {8, "LNKDATA.FOO", 0, "ZORVDATA.FOO", dir_program_files, L"Zorv", L"Zorv for &Linkwell"},
    {9, "TRVDATA.FOO", 0, "ZORVDATA.FOO", dir_program_files, L"Zorv", L"Zorv for &Trevan"},
    {10, "OSKDATA.FOO", 13, "OSKDATA.FOO", dir_windows_drive_nt, L"Zorv", L"Zorv for &Oskar Net"},
    {11, "MRLDATA.FOO", 8, "MRLDATA.FOO", dir_windows_drive_nt, L"Zorv", L"Zorv for &Merlon"},
    {12, "OEMXDATA.FOO", 10, "OEMXDATA.FOO", dir_program_files_nt, L"Zorv", L"Zorv for &Some ISP"},
    {13, "OEMDDATA.FOO", 11, "OEMDDATA.FOO", dir_program_files_nt, L"Zorv", L"Zorv/DSL for &Some ISP"},
    {14, "FELDATA.FOO", 7, "FELDATA.FOO", dir_program_files_nt, L"Zorv", L"Zorv for &Felder"},
    {15, "GRNDATA.FOO", 9, "GRNDATA.FOO", dir_program_files_nt, L"Zorv", L"Zorv for &Granit"},
    {16, "HLMDATA.FOO", 3, "HLMDATA.FOO", dir_program_files, L"Holmnet\\Zorv", L"Zorv for &Holmnet"},
    {17, "IRSDATA.FOO", 6, "IRSDATA.FOO", dir_program_files_nt, L"Zorv", L"Zorv for &Iris"},
    {18, "JNPDATA.FOO", 5, "JNPDATA.FOO", dir_program_files_nt, L"Zorv", L"Zorv for &Junip"},
    {19, "PXRDATA.FOO", 4, "PXRDATA.FOO", dir_program_files_nt, L"Zorv", L"Zorv/ISDN for &PXR"},
    {20, "KLVDATA.FOO", 1, "KLVDATA.FOO", dir_program_files_nt, L"Zorv", L"Zorv for &Kelvo"},
    {21, "TSTDATA.FOO", 0, "ZORVDATA.FOO", dir_program_files, L"Zorv", L"Zorv &Test"},
    {22, "MDWDATA.FOO", 14, "MDWDATA.FOO", dir_program_files_nt, L"Zorv", L"Zorv for &Meadow"},
    {23, "NRDDATA.FOO", 15, "NRDDATA.FOO", dir_program_files_nt, L"Zorv", L"Zorv for &Nordvik"},
    {24, "ORNDATA.FOO", 16, "ORNDATA.FOO", dir_program_files, L"Zorv", L"Zorv for &Ornet"},
};

// A null pointer gives an empty string. Through unsigned char a byte such as 0xFC becomes U+00FC;
// a signed char would widen to 0xFFFC.
std::wstring widen(const char *text)
{
    std::wstring out;
    for (; text && *text; ++text)
        out += wchar_t(static_cast<unsigned char>(*text));
    return out;
}

} // namespace

// Edition 21 is absent, so edition_choose never offers it. Only the first seven found are offered,
// so the order also decides which drop out when more are there.
const int edition_chooser_order[23] = {2, 3, 5, 4, 6, 1, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 24};
const int menu_choice_places[7] = {4, 5, 3, 6, 2, 7, 1};

const edition_record &edition_builtin(int record)
{
    return builtin_records[record >= 0 && record < edition_record_count ? record : 0];
}

// An unknown number, say 99, gets the standard edition's data but keeps 99 as its number. The copy
// leaves the table untouched.
edition_entry edition_lookup(int edition)
{
    if (edition >= 1 && edition <= edition_count)
        return editions[edition - 1];
    edition_entry standard = editions[0];
    standard.number = edition;
    return standard;
}

std::wstring edition_default_dir(const edition_entry &entry, const edition_dirs &dirs)
{
    const std::wstring nt = dirs.nt ? L"NT" : L"";
    const std::wstring drive = dirs.windows.empty() ? L"C" : dirs.windows.substr(0, 1);
    switch (entry.dir_kind) {
    case dir_program_files:
        return dirs.program_files + entry.dir_name;
    case dir_program_files_nt:
        return dirs.program_files + entry.dir_name + nt;
    case dir_windows:
        return dirs.windows + entry.dir_name;
    case dir_windows_drive:
        return drive + L":\\" + entry.dir_name;
    case dir_windows_drive_nt:
        return drive + L":\\" + entry.dir_name + nt;
    }
    return dirs.program_files + L"Zorv";
}

edition_choice edition_choose(bool unpacked, bool type_given, long type, const std::wstring &setup_dir,
                              const edition_dirs &dirs, const edition_probe &probe)
{
    edition_choice choice;
    // Indexed by edition number, so slot 0 stays unused. With `unpacked` set nothing is probed
    // here and all flags stay 0.
    int found[edition_count + 1] = {};
    int edition = 1;
    if (unpacked) {
        edition = type_given ? static_cast<int>(type) : 1;
    } else {
        // Probing runs even when the type is given, because the log line shows the flags.
        for (int e = 1; e <= edition_count; ++e)
            found[e] = probe.exists(widen(editions[e - 1].marker), probe.context) ? 1 : 0;
        if (type_given) {
            edition = static_cast<int>(type);
        } else {
            std::vector<int> offered;
            for (int e : edition_chooser_order)
                if (found[e] && offered.size() < 7)
                    offered.push_back(e);
            // Counts the same 23 editions the chooser order lists, so a count of 1 means `offered`
            // has exactly one entry and front() is valid. A marker of edition 21 alone leaves
            // edition 1 selected.
            int counted = 0;
            for (int e = 1; e <= edition_count; ++e)
                if (e != 21)
                    counted += found[e];
            if (counted == 1)
                edition = offered.front();
            else if (counted > 1) {
                edition = probe.chooser(offered, probe.context);
                // A negative answer returns the choice before any of its fields is filled and
                // before ok is set.
                if (edition < 0)
                    return choice;
            }
        }
    }
    edition_entry entry = edition_lookup(edition);
    choice.edition = edition;
    choice.record = entry.record;
    choice.marker = widen(entry.marker);
    choice.archive_path = setup_dir + widen(entry.archive);
    choice.default_dir = edition_default_dir(entry, dirs);

    // One flag per edition, in order. With only edition 1 found and no type given the line ends in
    // "(1", 23 zeros and "/0/1)".
    std::wstring digits;
    for (int e = 1; e <= edition_count; ++e)
        digits += found[e] ? L'1' : L'0';
    wchar_t tail[64];
    swprintf(tail, 64, L"/%ld/%d)\n", type_given ? type : 0L, edition);
    choice.log = L"'" + choice.archive_path + L"' selected (" + digits + tail;

    // When the selected archive is absent but the standard one is there, the choice is redirected
    // to edition 1 and record 0. The log text is added first, while archive_path still names the
    // absent file. The default directory moves to the drive root, such as C:\Zorv, or C:\ZorvNT on
    // NT. If neither archive is found, the first choice stands and ok is still set.
    if (!unpacked && edition != 1 && !probe.exists(widen(entry.archive), probe.context) &&
        probe.exists(L"ZORVDATA.FOO", probe.context)) {
        choice.log += choice.archive_path + L" not found, but " + setup_dir + L"ZORVDATA.FOO there; switched over\n";
        edition_entry standard = editions[0];
        standard.dir_kind = dir_windows_drive_nt;
        choice.edition = 1;
        choice.record = 0;
        choice.marker = L"ZORVDATA.FOO";
        choice.archive_path = setup_dir + L"ZORVDATA.FOO";
        choice.default_dir = edition_default_dir(standard, dirs);
    }
    choice.ok = true;
    return choice;
}

// Type 5 and everything outside 1 to 12 give null, so callers must check before using the text.
// The strings are literals and must not be freed.
const char *driver_type_prefix(int type)
{
    switch (type) {
    case 3:
    case 7:
    case 9:
        return "ZorvOEM";
    case 4:
    case 6:
        return "QNSZorv";
    case 1:
    case 2:
    case 8:
    case 10:
    case 11:
    case 12:
        return "Zorv";
    default:
        return nullptr;
    }
}

// Joins the lines of a paragraph with blanks and keeps empty lines as breaks. "a\r\nb\r\n\r\nc"
// becomes "a b \r\n\r\nc": the break gets an extra CR LF because the line before it ended in CR.
// With bare LF endings "a\nb\n\nc" becomes "a b \nc".
std::wstring licence_reflow(const std::wstring &text)
{
    std::wstring out;
    bool previous_cr = false;  // the previous line ended with CR
    bool in_paragraph = false; // text of a paragraph was written
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        // Leading blanks and tabs go, so a line of nothing else counts as empty once it has an
        // ending.
        while (start < text.size() && (text[start] == L' ' || text[start] == L'\t'))
            ++start;
        size_t end = start;
        while (end < text.size() && text[end] != L'\r' && text[end] != L'\n')
            ++end;
        std::wstring ending;
        size_t next = end;
        if (next < text.size() && text[next] == L'\r') {
            ending += L'\r';
            ++next;
        }
        if (next < text.size() && text[next] == L'\n') {
            ending += L'\n';
            ++next;
        }
        if (end == start && !ending.empty()) {
            // An empty line ends the paragraph.
            if (in_paragraph && previous_cr)
                out += L"\r\n";
            out += ending;
            in_paragraph = false;
        } else {
            out.append(text, start, end - start);
            if (!ending.empty())
                out += L' ';
            in_paragraph = true;
        }
        previous_cr = !ending.empty() && ending[0] == L'\r';
        i = next;
    }
    return out;
}
