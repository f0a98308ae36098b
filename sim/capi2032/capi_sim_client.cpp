// A small CAPI 2.0 application for the tests of the simulated exchange: it
// loads CAPI2032.DLL as any CAPI program does and runs one scenario, printing
// what it sees, one line per step, and "OK <scenario>" at the end (exit 0).
// The messages are built here byte by byte; nothing is shared with capi/.
//
//   capi_sim_client call <number> [blocks]  register, listen, call out, echo data, clear
//   capi_sim_client answer [reject]         wait for a call, accept it (or refuse it), echo its data until cleared
//   capi_sim_client reload <rounds>         load, register, listen, release, unload, again and again
//   capi_sim_client facility <number> <fn>  supported services, then hold (2) or suspend (4) on a call
//   capi_sim_client b3-ops <number>         RESET_B3 and SELECT_B_PROTOCOL while B3 is up, down, up again
//   capi_sim_client slow-reader <number> <blocks>  fill the window, wait for stdin, then read on
//   capi_sim_client bench [rounds]          REQ/CONF round trips against a loopback TCP ping-pong
//   capi_sim_client inject                  answer injected INFO, FACILITY and MANUFACTURER indications
//   capi_sim_client api                     entry points, texts, profile, REGISTER checks, GET/WAIT/RELEASE
//   capi_sim_client hidden <export>         the export is missing, its ordinal still works
//   capi_sim_client installed               print CAPI_INSTALLED's result
//   capi_sim_client violation <kind> <number>  provoke one breach (see run_violation)
//
// A watchdog ends the program with exit code 3 after 60 s.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Register = DWORD(WINAPI *)(DWORD, DWORD, DWORD, DWORD, DWORD *);
using Release = DWORD(WINAPI *)(DWORD);
using Put = DWORD(WINAPI *)(DWORD, void *);
using Get = DWORD(WINAPI *)(DWORD, void **);
using Wait = DWORD(WINAPI *)(DWORD);
using Text = DWORD(WINAPI *)(char *);
using Version = DWORD(WINAPI *)(DWORD *, DWORD *, DWORD *, DWORD *);
using Profile = DWORD(WINAPI *)(void *, DWORD);
using Installed = DWORD(WINAPI *)(void);

// The function pointers are filled by load() and belong to the currently loaded DLL. After
// FreeLibrary they must not be called until load() has bound them again, as run_reload does in its
// rounds.
struct Capi {
    HMODULE dll = nullptr;
    Register reg;
    Release rel;
    Put put;
    Get get;
    Wait wait;
    Text manufacturer, serial;
    Version version;
    Profile profile;
    Installed installed;
} capi;

// ExitProcess ends the other threads too, and [[noreturn]] lets callers go on after a failed check
// without an else branch. The exit code 1 keeps a failed step apart from the watchdog's 3.
[[noreturn]] void fail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    printf("FAIL ");
    vprintf(fmt, ap);
    printf("\n");
    fflush(stdout);
    va_end(ap);
    ExitProcess(1);
}

void load()
{
    capi.dll = LoadLibraryA("CAPI2032.DLL");
    if (!capi.dll) fail("LoadLibrary %lu", GetLastError());
    // The name is tried first and the ordinal second, so a DLL that hides a name still binds. With
    // CAPI_GET_PROFILE missing by name, for example, ordinal 9 supplies the pointer. The program
    // fails when both lookups return null.
    auto bind = [](const char *name, int ordinal) {
        FARPROC p = GetProcAddress(capi.dll, name);
        if (!p) p = GetProcAddress(capi.dll, MAKEINTRESOURCEA(ordinal));
        if (!p) fail("no %s", name);
        return reinterpret_cast<void *>(p);
    };
    capi.reg = reinterpret_cast<Register>(bind("CAPI_REGISTER", 1));
    capi.rel = reinterpret_cast<Release>(bind("CAPI_RELEASE", 2));
    capi.put = reinterpret_cast<Put>(bind("CAPI_PUT_MESSAGE", 3));
    capi.get = reinterpret_cast<Get>(bind("CAPI_GET_MESSAGE", 4));
    capi.wait = reinterpret_cast<Wait>(bind("CAPI_WAIT_FOR_SIGNAL", 5));
    capi.manufacturer = reinterpret_cast<Text>(bind("CAPI_GET_MANUFACTURER", 6));
    capi.version = reinterpret_cast<Version>(bind("CAPI_GET_VERSION", 7));
    capi.serial = reinterpret_cast<Text>(bind("CAPI_GET_SERIAL_NUMBER", 8));
    capi.profile = reinterpret_cast<Profile>(bind("CAPI_GET_PROFILE", 9));
    capi.installed = reinterpret_cast<Installed>(bind("CAPI_INSTALLED", 10));
}

// CAPI messages are little-endian and their fields may lie at odd offsets, so values are put
// together from bytes instead of being read through a wider pointer. The bytes 34 12 give 0x1234.
uint16_t rd16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t rd32(const uint8_t *p) { return uint32_t(rd16(p)) | uint32_t(rd16(p + 2)) << 16; }
uint64_t rd64(const uint8_t *p) { return uint64_t(rd32(p)) | uint64_t(rd32(p + 4)) << 32; }

// A message under construction.
struct Msg {
    // The constructor makes the 12-byte header: length at 0, application at 2, command at 4,
    // subcommand at 5, message number at 6 and address at 8. Length and application stay zero
    // until done() fills them in, so parameters can be appended freely before that. In received
    // messages too, the first parameter starts at offset 12.
    std::vector<uint8_t> b;
    Msg(uint8_t cmd, uint8_t sub, uint16_t num, uint32_t addr)
    {
        b.resize(8);
        b[4] = cmd;
        b[5] = sub;
        b[6] = uint8_t(num);
        b[7] = uint8_t(num >> 8);
        d(addr);
    }
    // The append methods return the message itself, so a parameter list reads as one chain. The
    // order of the calls is the order on the wire, and no padding is put between fields.
    Msg &w(uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); return *this; }
    Msg &d(uint32_t v) { w(uint16_t(v)); return w(uint16_t(v >> 16)); }
    Msg &q(uint64_t v) { d(uint32_t(v)); return d(uint32_t(v >> 32)); }
    // A structure is one length byte followed by its contents, so this form is for contents
    // shorter than 255 bytes. The contents 81 31 32 become 03 81 31 32.
    Msg &s(const std::vector<uint8_t> &c) { b.push_back(uint8_t(c.size())); b.insert(b.end(), c.begin(), c.end()); return *this; }
    Msg &e() { b.push_back(0); return *this; }
    // Call this after the last append, because the length is taken from the current size. The
    // returned pointer leads into b and stays valid until b grows or the Msg is destroyed. Calling
    // it again merely rewrites the same four bytes, so one message can be put twice.
    uint8_t *done(DWORD appl)
    {
        b[0] = uint8_t(b.size());
        b[1] = uint8_t(b.size() >> 8);
        b[2] = uint8_t(appl);
        b[3] = uint8_t(appl >> 8);
        return b.data();
    }
};

// The type byte goes before the ASCII digits: type 0x81 and "12" give 81 31 32. Msg::s later adds
// the length byte.
std::vector<uint8_t> digits(uint8_t type, const char *t)
{
    std::vector<uint8_t> v{type};
    v.insert(v.end(), t, t + strlen(t));
    return v;
}

// Subcommands stand in byte 5 and commands in byte 4. The two sets overlap, as 0x82 is both IND
// and CONNECT_B3, so a message must be told by both bytes.
constexpr uint8_t REQ = 0x80, CONF = 0x81, IND = 0x82, RESP = 0x83;
constexpr uint8_t CONNECT = 0x02, CONNECT_ACTIVE = 0x03, DISCONNECT = 0x04, LISTEN = 0x05, INFO = 0x08;
constexpr uint8_t CONNECT_B3 = 0x82, CONNECT_B3_ACTIVE = 0x83, DISCONNECT_B3 = 0x84, DATA_B3 = 0x86;
// The counter starts at an arbitrary point, so a single result means nothing; callers subtract two
// of them.
double seconds()
{
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(f.QuadPart);
}

// The pointer size of this build selects the form of the DATA_B3 messages: 22 bytes with a 32-bit
// address, or 30 bytes with a 64-bit address at the end.
constexpr bool kIs64 = sizeof(void *) == 8;
// These limits are given to CAPI_REGISTER and also size the buffers in echo(), so both sides of
// the agreement change together.
constexpr DWORD kBlock = 2048, kWindow = 7;

// Set by do_register() and used by put() and next_msg(), so registration must come before either
// of them. The waiter thread reads it as well.
DWORD g_appl;
// The number given to requests; responses repeat the number of their indication instead. It wraps
// from 65535 to 0. expect() does not compare it, so confirmations are matched by command and
// subcommand alone.
uint16_t g_num = 1;

// Completes the header and treats a non-zero result as the end of the run. Code that wants to
// print such a result must call capi.put itself. The result says whether the message was taken;
// the outcome of the request comes later in its CONF.
void put(Msg &m)
{
    DWORD r = capi.put(g_appl, m.done(g_appl));
    if (r) fail("PUT %02x %02x -> %04lx", m.b[4], m.b[5], r);
}

// The next message (waits for it); a copy, as the slot is overwritten by the next GET.
std::vector<uint8_t> next_msg()
{
    // GET is tried before WAIT, so messages already queued are taken without blocking. After a
    // wake-up the loop goes back to GET, since the wait itself delivers no message.
    for (;;) {
        void *p = nullptr;
        DWORD r = capi.get(g_appl, &p);
        if (r == 0) {
            auto *m = static_cast<uint8_t *>(p);
            // The message's own length word gives the size of the copy. For DATA_B3_IND the copy
            // holds the address of the data, not the data, which must still be read before its
            // RESP.
            return std::vector<uint8_t>(m, m + rd16(m));
        }
        // 0x1104 is the one code treated as an empty queue; other non-zero codes end the program.
        if (r != 0x1104) fail("GET -> %04lx", r);
        r = capi.wait(g_appl);
        if (r) fail("WAIT -> %04lx", r);
    }
}

// A response made of the header alone, for indications whose RESP needs no parameters. It repeats
// the indication's number and address, which is how the response is tied to it.
void plain_resp(const std::vector<uint8_t> &ind)
{
    Msg m(ind[4], RESP, rd16(&ind[6]), rd32(&ind[8]));
    put(m);
}

// Zero until call_out() has its CONNECT_CONF. While it is zero, side_message() takes care of
// INFO_IND alone.
uint32_t g_own_plci; // the PLCI of this program's call, once known

// Handles what may come between the steps of a scenario: INFO_IND, a call
// offered to this program while it calls (its own number: ignored), and the
// clearing of such an offered call.
bool side_message(const std::vector<uint8_t> &m)
{
    if (m[4] == INFO && m[5] == IND) {
        plain_resp(m);
        return true;
    }
    if (m[4] == CONNECT && m[5] == IND && g_own_plci) {
        Msg r(CONNECT, RESP, rd16(&m[6]), rd32(&m[8]));
        // Reject value 1 ignores the call without refusing it for others. The five empty
        // structures after it are the B protocol, connected number, connected subaddress, low
        // layer compatibility and additional info.
        r.w(1).e().e().e().e().e();
        put(r);
        return true;
    }
    // The low 16 bits of an address hold the PLCI, even where the upper half carries an NCCI part:
    // 0x00010101 belongs to PLCI 0x0101. The clearing of the program's own call is not consumed
    // here, so the scenario gets to see it.
    if (m[4] == DISCONNECT && m[5] == IND && g_own_plci && (rd32(&m[8]) & 0xFFFF) != g_own_plci) {
        plain_resp(m);
        return true;
    }
    return false;
}

// While true, expect() leaves out its trace line, which would otherwise fill the output of long
// loops and add to measured times.
bool g_quiet;

// Waits for one message, answering side messages on the way.
std::vector<uint8_t> expect(uint8_t cmd, uint8_t sub)
{
    for (;;) {
        auto m = next_msg();
        if (!g_quiet) printf("got %02x %02x addr %08x len %u\n", m[4], m[5], rd32(&m[8]), unsigned(m.size()));
        // The wanted message is tested before the side messages, so a caller waiting for an
        // indication gets it back unanswered and has to send the RESP itself.
        if (m[4] == cmd && m[5] == sub) return m;
        if (side_message(m)) continue;
        if (m[4] == DATA_B3 && m[5] == IND) { // late echo data
            Msg r(DATA_B3, RESP, rd16(&m[6]), rd32(&m[8]));
            // DATA_B3_RESP names the block by the handle at offset 18, after the 4-byte address at
            // 12 and the length at 16. The response gives that place in the receive window back.
            r.w(rd16(&m[18]));
            put(r);
            continue;
        }
        // Confirmations of blocks sent earlier may still arrive while a call is being cleared;
        // they need no response.
        if (m[4] == DATA_B3 && m[5] == CONF) continue;
        fail("expected %02x %02x, got %02x %02x", cmd, sub, m[4], m[5]);
    }
}

void do_register()
{
    // The message buffer follows the usual CAPI rule of 1024 bytes plus 1024 for each connection:
    // with two connections, 3 * 1024 = 3072.
    DWORD r = capi.reg(3 * 1024, 2, kWindow, kBlock, &g_appl);
    if (r) fail("REGISTER -> %04lx", r);
    printf("registered %lu\n", g_appl);
}

void listen(uint32_t cip_mask)
{
    // Address 1 is the controller. The three masks are the info mask, the CIP mask and the second
    // CIP mask, followed by empty calling number and subaddress. The CONF carries its result at
    // offset 12.
    Msg m(LISTEN, REQ, g_num++, 1);
    m.d(0x1FF).d(cip_mask).d(0).e().e();
    put(m);
    auto c = expect(LISTEN, CONF);
    if (rd16(&c[12])) fail("LISTEN_CONF %04x", rd16(&c[12]));
}

// The data of a DATA_B3_IND, where this build's layout puts the address.
const uint8_t *ind_data(const std::vector<uint8_t> &m)
{
    // In a 64-bit build the 32-bit field must be zero and the full address follows the flags: 12 +
    // 4 + 2 + 2 + 2 = 22, so the message is 30 bytes long. An address below 4 GB is refused as
    // well, since code that cuts pointers to 32 bits would go unnoticed with it. Callers must copy
    // the data before they send the RESP.
    uint32_t d32 = rd32(&m[12]);
    if (!kIs64) return reinterpret_cast<const uint8_t *>(uintptr_t(d32));
    if (m.size() < 30) fail("64-bit DATA_B3_IND of %u bytes", unsigned(m.size()));
    if (d32 != 0) fail("64-bit DATA_B3_IND with Data %08x", d32);
    uint64_t a = rd64(&m[22]);
    if (a >> 32 == 0) fail("DATA_B3_IND data at %llx, below 4 GB", static_cast<unsigned long long>(a));
    return reinterpret_cast<const uint8_t *>(uintptr_t(a));
}

void data_req(uint32_t ncci, const uint8_t *data, uint16_t len, uint16_t handle)
{
    Msg m(DATA_B3, REQ, g_num++, ncci);
    // The message carries the address, not the bytes, so the buffer must stay in place and
    // unchanged until the DATA_B3_CONF with the same handle. Address, length, handle and flags
    // make 22 bytes; the 64-bit address makes it 30.
    m.d(kIs64 ? 0 : uint32_t(uintptr_t(data))).w(len).w(handle).w(0);
    if (kIs64) m.q(uint64_t(uintptr_t(data)));
    put(m);
}

// A zero plci means the call did not reach a usable B3 connection, and callers test it before they
// use either field.
struct Connection {
    uint32_t plci = 0, ncci = 0;
};

Connection call_out(const char *number)
{
    Msg m(CONNECT, REQ, g_num++, 1);
    // CIP value 2 asks for unrestricted digital information. The called number comes from the
    // argument and the calling number is "10". Seven empty structures follow: both subaddresses,
    // the B protocol, the bearer, low layer and high layer descriptions, and the additional info.
    m.w(2).s(digits(0x81, number)).s({0x01, 0x80, '1', '0'}).e().e().e().e().e().e().e();
    put(m);
    Connection c;
    auto conf = expect(CONNECT, CONF);
    if (rd16(&conf[12])) fail("CONNECT_CONF %04x", rd16(&conf[12]));
    c.plci = rd32(&conf[8]);
    // This must be set before the loop below, because side_message() needs it to tell a call
    // offered to this program from the program's own call.
    g_own_plci = c.plci;
    auto act = next_msg();
    while (side_message(act)) {
        printf("side message %02x %02x %04x\n", act[4], act[5], rd16(&act[12]));
        act = next_msg();
    }
    // The call was refused or failed before it became active. The indication is answered here, and
    // plci 0 tells the caller that nothing is left to clear.
    if (act[4] == DISCONNECT && act[5] == IND) {
        printf("disconnected %04x\n", rd16(&act[12]));
        plain_resp(act);
        c.plci = 0;
        return c;
    }
    if (act[4] != CONNECT_ACTIVE) fail("expected CONNECT_ACTIVE_IND, got %02x %02x", act[4], act[5]);
    plain_resp(act);
    // The calling side starts B3, and does so after CONNECT_ACTIVE_IND has been answered. The
    // request goes to the PLCI; its CONF brings the NCCI that data messages use from then on.
    Msg b3(CONNECT_B3, REQ, g_num++, c.plci);
    b3.e();
    put(b3);
    auto b3c = expect(CONNECT_B3, CONF);
    if (rd16(&b3c[12])) fail("CONNECT_B3_CONF %04x", rd16(&b3c[12]));
    c.ncci = rd32(&b3c[8]);
    auto up = next_msg();
    // When B3 fails the call underneath is still up, so it has to be disconnected explicitly
    // before the failure is reported with plci 0.
    if (up[4] == DISCONNECT_B3 && up[5] == IND) {
        printf("b3 failed %04x\n", rd16(&up[12]));
        plain_resp(up);
        Msg d(DISCONNECT, REQ, g_num++, c.plci);
        d.e();
        put(d);
        expect(DISCONNECT, CONF);
        plain_resp(expect(DISCONNECT, IND));
        c.plci = 0;
        return c;
    }
    if (up[4] != CONNECT_B3_ACTIVE || up[5] != IND) fail("expected CONNECT_B3_ACTIVE_IND, got %02x %02x", up[4], up[5]);
    plain_resp(up);
    printf("connected plci %x ncci %x\n", c.plci, c.ncci);
    return c;
}

// B3 goes down before the call itself, and each stage waits for its CONF and then its IND. Data
// still arriving meanwhile is answered inside expect(). The final DISCONNECT_RESP ends the use of
// the PLCI.
void clear(const Connection &c)
{
    Msg d3(DISCONNECT_B3, REQ, g_num++, c.ncci);
    d3.e();
    put(d3);
    expect(DISCONNECT_B3, CONF);
    plain_resp(expect(DISCONNECT_B3, IND));
    Msg d(DISCONNECT, REQ, g_num++, c.plci);
    d.e();
    put(d);
    expect(DISCONNECT, CONF);
    auto ind = expect(DISCONNECT, IND);
    printf("disconnect reason %04x\n", rd16(&ind[12]));
    plain_resp(ind);
}

// Sends `blocks` blocks of a pattern with at most kWindow in flight and
// checks that the far end's echo comes back intact.
void echo(const Connection &c, unsigned blocks)
{
    // One fixed buffer per window place, because the DLL is given addresses into them. A slot may
    // be refilled only after the CONF for its block.
    std::vector<std::vector<uint8_t>> buf(kWindow, std::vector<uint8_t>(kBlock));
    std::string sent, got;
    unsigned sent_blocks = 0, in_flight = 0;
    uint16_t handle = 0;
    // Maps a data handle to its buffer slot, with -1 for handles that are not outstanding. With
    // 65536 entries any 16-bit handle is a valid index, also after the handle wraps.
    std::vector<int> slot_of(65536, -1);
    std::vector<bool> busy(kWindow);
    auto send_one = [&] {
        // The search finds a free slot because send_one is called only with fewer than kWindow
        // blocks in flight.
        int s = 0;
        while (busy[s]) ++s;
        // As sent.size() is a multiple of 2048, the byte comes down to i * 7 + block number,
        // modulo 256. Block 3 at i = 2 gives 6144 + 14 + 3 = 6161, stored as 17. Neighbouring
        // blocks therefore differ, and a lost or swapped one shows in the comparison.
        for (size_t i = 0; i < kBlock; ++i) buf[s][i] = uint8_t(sent.size() + i * 7 + sent_blocks);
        // The slot is reused later, so the expected data is kept in a string of its own.
        sent.append(reinterpret_cast<char *>(buf[s].data()), kBlock);
        busy[s] = true;
        slot_of[handle] = s;
        data_req(c.ncci, buf[s].data(), uint16_t(kBlock), handle++);
        ++sent_blocks;
        ++in_flight;
    };
    double t0 = seconds();
    // The loop ends on the number of bytes received, not on confirmations, and tops up the window
    // before each wait. With zero blocks it is skipped and 0 bytes are reported.
    while (got.size() < size_t(blocks) * kBlock) {
        while (sent_blocks < blocks && in_flight < kWindow) send_one();
        auto m = next_msg();
        if (m[4] == DATA_B3 && m[5] == CONF) {
            // DATA_B3_CONF has the handle at offset 12 and the result at 14, unlike confirmations
            // that start with the result.
            if (rd16(&m[14])) fail("DATA_B3_CONF %04x", rd16(&m[14]));
            int s = slot_of[rd16(&m[12])];
            if (s < 0) fail("DATA_B3_CONF for handle %u never sent", rd16(&m[12]));
            busy[s] = false;
            slot_of[rd16(&m[12])] = -1;
            --in_flight;
        } else if (m[4] == DATA_B3 && m[5] == IND) {
            const uint8_t *d = ind_data(m);
            // The bytes are appended before the RESP goes out, since the RESP hands the block back
            // to the DLL.
            got.append(reinterpret_cast<const char *>(d), rd16(&m[16]));
            Msg r(DATA_B3, RESP, rd16(&m[6]), rd32(&m[8]));
            r.w(rd16(&m[18]));
            put(r);
        } else {
            fail("during data: %02x %02x", m[4], m[5]);
        }
    }
    if (got != sent) fail("echo differs (%u bytes)", unsigned(got.size()));
    // The last echo may overtake the last confirmations. The buffers are local, so the function
    // must not return while the DLL may still read from them.
    while (in_flight) {
        auto m = expect(DATA_B3, CONF);
        busy[slot_of[rd16(&m[12])]] = false;
        --in_flight;
    }
    printf("echoed %u bytes\n", unsigned(got.size()));
    printf("echo took %.3f s\n", seconds() - t0);
}

DWORD WINAPI waiter(void *)
{
    // Runs on a thread of its own, as the wait blocks. The result also becomes the thread's exit
    // code, where run_api() picks it up.
    DWORD r = capi.wait(g_appl);
    printf("WAIT after RELEASE -> %04lx\n", r);
    return r;
}

void run_api()
{
    char text[80] = {};
    capi.manufacturer(text);
    printf("manufacturer '%s'\n", text);
    DWORD v[4] = {};
    capi.version(&v[0], &v[1], &v[2], &v[3]);
    printf("version %lu.%lu %lu.%lu\n", v[0], v[1], v[2], v[3]);
    memset(text, 0, sizeof text);
    capi.serial(text);
    printf("serial '%s'\n", text);
    uint8_t prof[64] = {};
    DWORD r = capi.profile(prof, 1);
    printf("profile %04lx: controllers %u channels %u options %x b1 %x b2 %x b3 %x\n", r, rd16(prof), rd16(prof + 2),
           rd32(prof + 4), rd32(prof + 8), rd32(prof + 12), rd32(prof + 16));
    printf("profile of controller 9 -> %04lx\n", capi.profile(prof, 9));
    DWORD appl = 0;
    // The two probes change one value each, a 512-byte buffer and then a 64-byte block size. They
    // write to the local appl, so g_appl is left for do_register(). Their results are printed, not
    // checked.
    printf("REGISTER buffer 512 -> %04lx\n", capi.reg(512, 1, 7, 2048, &appl));
    printf("REGISTER block 64 -> %04lx\n", capi.reg(2048, 1, 7, 64, &appl));
    do_register();
    void *p = nullptr;
    printf("GET empty -> %04lx\n", capi.get(g_appl, &p));
    Msg lm(LISTEN, REQ, g_num++, 1);
    lm.d(0).d(0x1FFF03FF).d(0).e().e();
    // capi.put is called directly to print its code, where put() would end the program. The same
    // message then goes through put(), which requires success.
    printf("PUT with a full queue -> %04lx\n", capi.put(g_appl, lm.done(g_appl)));
    put(lm);
    auto lc = expect(LISTEN, CONF);
    printf("LISTEN_CONF %04x\n", rd16(&lc[12]));
    // The temporary Msg lives until the end of the full expression, so the pointer from done() is
    // still valid during the call.
    printf("PUT to appl 999 -> %04lx\n", capi.put(999, Msg(LISTEN, REQ, 1, 1).done(999)));
    HANDLE t = CreateThread(nullptr, 0, waiter, nullptr, 0, nullptr);
    // RELEASE wakes a WAIT that is blocked (or not yet blocked) with 0x1101.
    printf("RELEASE -> %04lx\n", capi.rel(g_appl));
    // Ten seconds is well under the watchdog's limit, so a wait that is not woken fails with its
    // own text.
    if (WaitForSingleObject(t, 10000) != WAIT_OBJECT_0) fail("WAIT not woken by RELEASE");
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    if (code != 0x1101) fail("WAIT after RELEASE gave %04lx", code);
    printf("GET after RELEASE -> %04lx\n", capi.get(g_appl, &p));
}

void run_answer(unsigned reject)
{
    do_register();
    listen(0x1FFF03FF);
    printf("listening\n");
    fflush(stdout);
    auto ind = expect(CONNECT, IND);
    uint32_t plci = rd32(&ind[8]);
    printf("incoming call plci %x cip %u\n", plci, rd16(&ind[12]));
    Msg r(CONNECT, RESP, rd16(&ind[6]), plci);
    // Zero accepts the call and other values refuse it with that reject code. The five structures
    // are left empty, so no B protocol is chosen here.
    r.w(uint16_t(reject)).e().e().e().e().e();
    put(r);
    if (reject) {
        // A refused call brings no CONNECT_ACTIVE_IND; its DISCONNECT_IND is the last step and
        // must still be answered.
        auto d = expect(DISCONNECT, IND);
        printf("rejected with %u, disconnect reason %04x\n", reject, rd16(&d[12]));
        plain_resp(d);
        return;
    }
    // The caller opens B3, so this side waits in order for CONNECT_ACTIVE_IND, CONNECT_B3_IND and
    // CONNECT_B3_ACTIVE_IND. The zero word in the CONNECT_B3_RESP accepts the connection.
    plain_resp(expect(CONNECT_ACTIVE, IND));
    auto b3 = expect(CONNECT_B3, IND);
    uint32_t ncci = rd32(&b3[8]);
    Msg br(CONNECT_B3, RESP, rd16(&b3[6]), ncci);
    br.w(0).e();
    put(br);
    plain_resp(expect(CONNECT_B3_ACTIVE, IND));
    printf("answered plci %x ncci %x\n", plci, ncci);
    fflush(stdout);
    // Echo until the far end clears; each block is copied before its RESP.
    std::vector<std::vector<uint8_t>> out;
    uint16_t handle = 0;
    for (;;) {
        auto m = next_msg();
        if (m[4] == DATA_B3 && m[5] == IND) {
            const uint8_t *d = ind_data(m);
            // The copies are kept until the function returns, because the DLL gets their
            // addresses. When the outer vector grows, the inner vectors are moved and their heap
            // blocks stay where they are, so addresses handed out earlier remain valid.
            out.emplace_back(d, d + rd16(&m[16]));
            Msg rr(DATA_B3, RESP, rd16(&m[6]), ncci);
            rr.w(rd16(&m[18]));
            put(rr);
            data_req(ncci, out.back().data(), uint16_t(out.back().size()), handle++);
        } else if (m[4] == DATA_B3 && m[5] == CONF) {
        } else if (m[4] == DISCONNECT_B3 && m[5] == IND) {
            // After B3 has gone down the loop goes on, as the DISCONNECT_IND of the call itself is
            // still to come.
            plain_resp(m);
        } else if (m[4] == DISCONNECT && m[5] == IND) {
            printf("disconnect reason %04x\n", rd16(&m[12]));
            plain_resp(m);
            break;
        } else if (m[5] == IND) {
            plain_resp(m);
        }
    }
}

// One breach of each kind the exchange must catch.
void run_violation(const std::string &kind, const char *number)
{
    do_register();
    // This kind and the next need no call. They return before call_out(), so the number may be
    // empty for them.
    if (kind == "coding") {
        Msg m(LISTEN, REQ, g_num++, 1);
        // The calling number is well formed as 02 01 80. The 9 after it is a length with no
        // contents behind it, so the structure runs past the message's end.
        m.d(0).d(1).d(0).s({0x01, 0x80}).b.push_back(9); // calling subaddress claims 9 bytes
        put(m);
        auto c = expect(LISTEN, CONF);
        printf("LISTEN_CONF %04x\n", rd16(&c[12]));
        return;
    }
    if (kind == "resp-without-ind") {
        Msg m(CONNECT_ACTIVE, RESP, 77, 0x101);
        put(m);
        return;
    }
    Connection c = call_out(number);
    if (!c.plci) fail("call failed");
    // The empty branch keeps this kind away from the unknown-kind failure at the end of the chain.
    if (kind == "resp-twice") {
        // below: an injected INFO_IND answered twice
    } else if (kind == "data-handle") {
        Msg m(DATA_B3, RESP, 5, c.ncci);
        m.w(4321);
        put(m);
    } else if (kind == "layout" && kIs64) {
        static uint8_t block[16] = {1, 2, 3};
        Msg m(DATA_B3, REQ, g_num++, c.ncci); // the 32-bit form from a 64-bit program
        // Without the 64-bit address the message is 22 bytes long. In a 32-bit build this form is
        // the normal one, so there the kind is rejected as unknown.
        m.d(uint32_t(uintptr_t(block))).w(16).w(0).w(0);
        put(m);
        auto conf = expect(DATA_B3, CONF);
        printf("DATA_B3_CONF %04x\n", rd16(&conf[14]));
    } else if (kind == "layout0" && kIs64) {
        Msg m(DATA_B3, REQ, g_num++, c.ncci); // a length without Data64
        // The message has its full 30 bytes and a length of 16, but the 64-bit address is zero and
        // a value stands in the 32-bit field instead.
        m.d(0x1000).w(16).w(0).w(0).q(0);
        put(m);
        auto conf = expect(DATA_B3, CONF);
        printf("DATA_B3_CONF %04x\n", rd16(&conf[14]));
    } else if (kind == "data") {
        // The block is static because its address is handed over. The loop below also answers
        // arriving data until the CONF shows that the block is finished with.
        static uint8_t block[256];
        memset(block, 'a', sizeof block);
        data_req(c.ncci, block, sizeof block, 0);
        block[10] = 'b'; // changed before its CONF
        for (;;) {
            auto m = next_msg();
            if (m[4] == DATA_B3 && m[5] == CONF) break;
            if (m[4] == DATA_B3 && m[5] == IND) {
                Msg r(DATA_B3, RESP, rd16(&m[6]), c.ncci);
                r.w(rd16(&m[18]));
                put(r);
            }
        }
    } else if (kind == "unanswered") {
        // An INFO_IND is injected by the test and left unanswered until the far end clears.
        for (;;) {
            auto m = next_msg();
            if (m[4] == INFO && m[5] == IND) printf("leaving INFO_IND %04x unanswered\n", rd16(&m[12]));
            else if (m[4] == DATA_B3 || m[4] == DISCONNECT_B3) plain_resp(m);
            fflush(stdout);
            // The far end has cleared the call, so the function returns here and does not go on to
            // clear().
            if (m[4] == DISCONNECT && m[5] == IND) {
                plain_resp(m);
                return;
            }
        }
    } else if (kind == "resp-wrong-number") {
        printf("waiting for an INFO_IND\n");
        fflush(stdout);
        auto m = next_msg();
        if (m[4] != INFO) fail("expected INFO_IND");
        // The number is moved by 1000, so 5 becomes 1005, with 16-bit wrap-around. The proper
        // response follows, which leaves no indication open when the call is cleared.
        Msg r(INFO, RESP, uint16_t(rd16(&m[6]) + 1000), rd32(&m[8]));
        put(r);
        plain_resp(m);
    } else {
        fail("unknown violation kind %s", kind.c_str());
    }
    if (kind == "resp-twice") {
        printf("waiting for an INFO_IND\n");
        fflush(stdout);
        auto m = next_msg();
        if (m[4] != INFO) fail("expected INFO_IND");
        plain_resp(m);
        plain_resp(m);
    }
    clear(c);
}

// Loads, registers, listens, releases and unloads the DLL `rounds` times,
// refusing whatever call arrives meanwhile.
void run_reload(unsigned rounds)
{
    for (unsigned i = 0; i < rounds; ++i) {
        // The entry points are looked up anew in each round, since the DLL may be mapped at
        // another address.
        load();
        if (DWORD r = capi.installed()) fail("round %u: not installed (%04lx)", i, r);
        do_register();
        listen(0x1FFF03FF);
        void *p = nullptr;
        // Drains what is queued without waiting; the first non-zero result from GET ends the loop.
        // The fields are read from the slot before the next GET overwrites it.
        while (capi.get(g_appl, &p) == 0) {
            auto *m = static_cast<uint8_t *>(p);
            if (m[4] == CONNECT && m[5] == IND) {
                Msg r(CONNECT, RESP, rd16(m + 6), rd32(m + 8));
                // Reject value 3 refuses the call as user busy.
                r.w(3).e().e().e().e().e();
                put(r);
            } else if (m[5] == IND) {
                Msg r(m[4], RESP, rd16(m + 6), rd32(m + 8));
                put(r);
            }
        }
        DWORD r = capi.rel(g_appl);
        if (r) fail("round %u: RELEASE %04lx", i, r);
        if (!FreeLibrary(capi.dll)) fail("round %u: FreeLibrary", i);
    }
    // main() frees the library once at the end, so one more load is needed to balance that.
    load();
    printf("reloaded %u times\n", rounds);
}

// Answers what the exchange injects until a MANUFACTURER_IND with the byte ff.
void run_inject()
{
    do_register();
    // The same request as listen() sends, but its result is printed instead of ending the run.
    // "ready" then tells whoever reads the output that injection may start.
    Msg m(LISTEN, REQ, g_num++, 1);
    m.d(0x1FF).d(0x1FFF03FF).d(0).e().e();
    put(m);
    auto c = expect(LISTEN, CONF);
    printf("LISTEN_CONF %04x\n", rd16(&c[12]));
    printf("ready\n");
    for (;;) {
        auto ind = next_msg();
        if (ind[5] != IND) fail("got %02x %02x", ind[4], ind[5]);
        if (ind[4] == INFO) {
            std::string hex;
            // The info element has its length at offset 14 and its contents from 15 on. A length
            // of 2 prints bytes 15 and 16. The second condition stops at the message's end when
            // the length claims more.
            for (unsigned i = 0; i < ind[14] && 15u + i < ind.size(); ++i) {
                char h[3];
                snprintf(h, sizeof h, "%02x", ind[15 + i]);
                hex += h;
            }
            printf("INFO_IND %04x %s at %x\n", rd16(&ind[12]), hex.c_str(), rd32(&ind[8]));
            plain_resp(ind);
        } else if (ind[4] == 0x80) {
            printf("FACILITY_IND selector %u\n", rd16(&ind[12]));
            Msg r(0x80, RESP, rd16(&ind[6]), rd32(&ind[8]));
            // The response repeats the selector of the indication and adds an empty parameter.
            r.w(rd16(&ind[12])).e();
            put(r);
        } else if (ind[4] == 0xFF) {
            printf("MANUFACTURER_IND of %u bytes\n", unsigned(ind.size()));
            std::vector<uint8_t> copy = ind;
            // The whole indication is sent back with its subcommand changed. Its length,
            // application and number are already right, so it goes to capi.put without a Msg.
            copy[5] = RESP;
            DWORD r = capi.put(g_appl, copy.data());
            if (r) fail("PUT MANUFACTURER_RESP %04lx", r);
            // 12 header bytes and a 4-byte manufacturer ID leave one byte, at offset 16. The test
            // comes after the response, so the closing indication is answered too.
            if (ind.size() == 17 && ind[16] == 0xFF) return;
        } else {
            plain_resp(ind);
        }
    }
}

// Supplementary services on a call to the far end: the supported services,
// then hold (function 2) or suspend (function 4); prints the network's answer.
void run_facility(const char *number, uint16_t function)
{
    do_register();
    listen(0x1FFF03FF);
    Msg q(0x80, REQ, g_num++, 1);
    // Selector 3 means supplementary services. The three bytes are function 0 as a word and an
    // empty inner structure; Msg::s puts the length 3 in front.
    q.w(3).s({0, 0, 0});
    put(q);
    auto qc = expect(0x80, CONF);
    // info, selector, parameter: function, structure { info, mask }
    if (qc.size() < 24) fail("FACILITY_CONF of %u bytes", unsigned(qc.size()));
    // The offsets are result 12, selector 14, outer length 16, function 17, inner length 19, inner
    // result 20 and services mask 22.
    printf("supported services %04x %08x\n", rd16(&qc[20]), rd32(&qc[22]));
    Connection c = call_out(number);
    if (!c.plci) fail("call failed");
    Msg r(0x80, REQ, g_num++, c.plci);
    r.w(3).s({uint8_t(function), uint8_t(function >> 8), 0});
    put(r);
    auto conf = expect(0x80, CONF);
    printf("FACILITY_CONF %04x function %u info %04x\n", rd16(&conf[12]), rd16(&conf[17]), rd16(&conf[20]));
    // The CONF says that the request was accepted; the network's answer comes in this indication.
    // It has no result word, so the function is at 15 and the reason at 18, two bytes earlier than
    // in the CONF.
    auto ind = expect(0x80, IND);
    uint16_t reason = rd16(&ind[18]);
    printf("FACILITY_IND function %u reason %04x\n", rd16(&ind[15]), reason);
    Msg fr(0x80, RESP, rd16(&ind[6]), rd32(&ind[8]));
    fr.w(3).e();
    put(fr);
    // Hold takes B3 down but leaves the PLCI alive, so the call is then disconnected by request.
    // After a suspend the DISCONNECT_IND comes without a request, and a DISCONNECT_REQ is not
    // sent.
    if (reason == 0 && function == 2) {
        plain_resp(expect(DISCONNECT_B3, IND));
        printf("held\n");
        Msg d(DISCONNECT, REQ, g_num++, c.plci);
        d.e();
        put(d);
        expect(DISCONNECT, CONF);
        plain_resp(expect(DISCONNECT, IND));
    } else if (reason == 0 && function == 4) {
        plain_resp(expect(DISCONNECT_B3, IND));
        auto d = expect(DISCONNECT, IND);
        printf("suspended, disconnect reason %04x\n", rd16(&d[12]));
        plain_resp(d);
    } else {
        // When the service was refused the call is still up with B3, so the ordinary clearing
        // applies.
        clear(c);
    }
}

// RESET_B3_REQ and SELECT_B_PROTOCOL_REQ in each state of a call: printed
// as "<what> -> <info>".
void run_b3_ops(const char *number)
{
    constexpr uint8_t RESET_B3 = 0x87, SELECT_B_PROTOCOL = 0x41;
    do_register();
    listen(0x1FFF03FF);
    Connection c = call_out(number);
    if (!c.plci) fail("call failed");
    // The NCCI is a parameter so that a reset can also be tried on a connection that is already
    // down.
    auto reset = [&](const char *what, uint32_t ncci) {
        Msg m(RESET_B3, REQ, g_num++, ncci);
        m.e();
        put(m);
        printf("reset %s -> %04x\n", what, rd16(&expect(RESET_B3, CONF)[12]));
    };
    auto select = [&](const char *what, uint16_t b1, uint16_t b2, uint16_t b3) {
        Msg m(SELECT_B_PROTOCOL, REQ, g_num++, c.plci);
        // Three protocol words and three empty configuration structures, 9 bytes in all. Protocols
        // 4, 4, 4 give 04 00 04 00 04 00 00 00 00.
        m.s({uint8_t(b1), uint8_t(b1 >> 8), uint8_t(b2), uint8_t(b2 >> 8), uint8_t(b3), uint8_t(b3 >> 8), 0, 0, 0});
        put(m);
        printf("select %s -> %04x\n", what, rd16(&expect(SELECT_B_PROTOCOL, CONF)[12]));
    };
    reset("transparent", c.ncci);
    select("while B3 is up", 0, 0, 2);
    Msg d3(DISCONNECT_B3, REQ, g_num++, c.ncci);
    d3.e();
    put(d3);
    expect(DISCONNECT_B3, CONF);
    plain_resp(expect(DISCONNECT_B3, IND));
    reset("without B3", c.ncci);
    select("fax B1", 4, 4, 4);
    select("X.25 B3", 0, 0, 2);
    Msg b3(CONNECT_B3, REQ, g_num++, c.plci);
    b3.e();
    put(b3);
    auto b3c = expect(CONNECT_B3, CONF);
    // The reopened B3 connection brings its own NCCI. It replaces the one in c, so the reset below
    // and clear() address the new connection.
    c.ncci = rd32(&b3c[8]);
    plain_resp(expect(CONNECT_B3_ACTIVE, IND));
    reset("X.25", c.ncci);
    // After the X.25 reset an indication follows the confirmation and needs its response before
    // the call is cleared.
    auto ind = expect(RESET_B3, IND);
    printf("RESET_B3_IND for %x\n", rd32(&ind[8]));
    plain_resp(ind);
    clear(c);
}

std::vector<uint8_t> expect_quiet(uint8_t cmd, uint8_t sub)
{
    g_quiet = true;
    auto m = expect(cmd, sub);
    g_quiet = false;
    return m;
}

DWORD WINAPI tcp_echo(void *arg)
{
    // The pointer leads to a local of run_bench(), which waits for this thread before it closes
    // the socket. The loop ends when the peer closes and recv returns 0.
    SOCKET s = *static_cast<SOCKET *>(arg);
    char b;
    while (recv(s, &b, 1, 0) == 1)
        if (send(s, &b, 1, 0) != 1) break;
    return 0;
}

// The median and the 99th percentile of round-trip times.
void percentiles(std::vector<double> v, double &p50, double &p99)
{
    // The vector is taken by value, so sorting leaves the caller's order alone. For 2000 samples
    // the results are elements 1000 and 1980; an empty vector gives zeros.
    std::sort(v.begin(), v.end());
    p50 = v.empty() ? 0 : v[v.size() / 2];
    p99 = v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// REQ/CONF round trips through the DLL and the exchange against one-byte
// ping-pongs over a loopback TCP connection of this process.
void run_bench(unsigned rounds)
{
    do_register();
    std::vector<double> capi_times, tcp_times;
    double t0 = seconds();
    for (unsigned i = 0; i < rounds; ++i) {
        double r0 = seconds();
        // LISTEN is used because it is confirmed without a call. One request is outstanding at a
        // time, so each sample is a full round trip.
        Msg m(LISTEN, REQ, g_num++, 1);
        m.d(0x1FF).d(0x1FFF03FF).d(0).e().e();
        put(m);
        expect_quiet(LISTEN, CONF);
        capi_times.push_back(seconds() - r0);
    }
    // This local hides the global capi for the rest of the function, so the DLL cannot be called
    // by that name from here on.
    double capi = (seconds() - t0) / rounds;
    WSADATA wd;
    WSAStartup(MAKEWORD(2, 2), &wd);
    SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int alen = sizeof a;
    // Port 0 lets the system pick a free port, and getsockname() writes it back to a for the
    // connect. One thread can connect before it accepts, as the listening queue completes the
    // connection.
    bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(l, 1);
    getsockname(l, reinterpret_cast<sockaddr *>(&a), &alen);
    SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
    SOCKET srv = accept(l, nullptr, nullptr);
    BOOL one = TRUE;
    // Without TCP_NODELAY small segments may be held back to be joined with later ones, which
    // would distort one-byte round trips.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    setsockopt(srv, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    HANDLE t = CreateThread(nullptr, 0, tcp_echo, &srv, 0, nullptr);
    t0 = seconds();
    char b = 'x';
    for (unsigned i = 0; i < rounds; ++i) {
        double r0 = seconds();
        if (send(c, &b, 1, 0) != 1 || recv(c, &b, 1, 0) != 1) fail("tcp ping-pong");
        tcp_times.push_back(seconds() - r0);
    }
    double tcp = (seconds() - t0) / rounds;
    // Closing the client end makes the echo thread leave its recv. The server socket is closed
    // after the wait, because that thread still uses it.
    closesocket(c);
    WaitForSingleObject(t, 5000);
    closesocket(srv);
    closesocket(l);
    double c50, c99, t50, t99;
    percentiles(capi_times, c50, c99);
    percentiles(tcp_times, t50, t99);
    printf("bench REQ/CONF %.1f us (%.0f/s), TCP ping-pong %.1f us (%.0f/s), ratio %.2f; "
           "round trip p50 %.1f us p99 %.1f us, TCP p50 %.1f us p99 %.1f us, ratio p50 %.2f p99 %.2f\n",
           capi * 1e6, 1 / capi, tcp * 1e6, 1 / tcp, capi / tcp, c50 * 1e6, c99 * 1e6, t50 * 1e6, t99 * 1e6,
           t50 > 0 ? c50 / t50 : 0.0, t99 > 0 ? c99 / t99 : 0.0);
}

// Takes DATA_B3_IND without answering until the window is full, waits for a
// line on stdin, then answers and receives `total` blocks in all.
void run_slow_reader(const char *number, unsigned total)
{
    do_register();
    listen(0x1FFF03FF);
    Connection c = call_out(number);
    if (!c.plci) fail("call failed");
    std::vector<std::vector<uint8_t>> held;
    unsigned blocks = 0;
    // No RESP is sent here, so the blocks stay open and take up the receive window. What is held
    // are the messages with their handles, not the data.
    while (held.size() < kWindow) {
        auto m = expect_quiet(DATA_B3, IND);
        held.push_back(m);
        ++blocks;
    }
    printf("holding %u\n", unsigned(held.size()));
    char line[16];
    // The test releases the reader by writing a line. End of input counts as a failure, so a
    // closed pipe is not taken for the signal.
    if (!fgets(line, sizeof line, stdin)) fail("no go");
    for (auto &m : held) {
        Msg r(DATA_B3, RESP, rd16(&m[6]), c.ncci);
        r.w(rd16(&m[18]));
        put(r);
    }
    // The held blocks already count towards the total. With a total of 7 or less nothing more is
    // read before the call is cleared.
    while (blocks < total) {
        auto m = expect_quiet(DATA_B3, IND);
        Msg r(DATA_B3, RESP, rd16(&m[6]), c.ncci);
        r.w(rd16(&m[18]));
        put(r);
        ++blocks;
    }
    printf("received %u blocks\n", blocks);
    clear(c);
}

DWORD WINAPI watchdog(void *)
{
    // Waits for messages and for stdin have no time limit of their own, so this thread bounds
    // them. It is not stopped; it ends with the process.
    Sleep(60000);
    printf("FAIL watchdog\n");
    fflush(stdout);
    ExitProcess(3);
}

} // namespace

int main(int argc, char **argv)
{
    // Output is unbuffered, so a program reading it through a pipe sees a step as soon as it is
    // printed.
    setvbuf(stdout, nullptr, _IONBF, 0);
    CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr);
    std::string what = argc > 1 ? argv[1] : "";
    // Handled before load(), whose fallback to ordinals would hide the difference that is shown
    // here.
    if (what == "hidden") {
        HMODULE dll = LoadLibraryA("CAPI2032.DLL");
        const char *name = argc > 2 ? argv[2] : "CAPI_GET_PROFILE";
        printf("%s by name: %s\n", name, GetProcAddress(dll, name) ? "found" : "missing");
        printf("ordinal 9: %s\n", GetProcAddress(dll, MAKEINTRESOURCEA(9)) ? "found" : "missing");
        printf("OK hidden\n");
        return 0;
    }
    load();
    DWORD inst = capi.installed();
    printf("installed %04lx\n", inst);
    if (what == "installed") {
        printf("OK installed\n");
        return 0;
    }
    if (inst) fail("CAPI not installed");
    if (what == "api") {
        run_api();
    } else if (what == "call" && argc > 2) {
        do_register();
        listen(0x1FFF03FF);
        Connection c = call_out(argv[2]);
        if (c.plci) {
            // 4096 bytes is twice the registered block size. The result is printed, not checked,
            // and the handle 0xFFFF stays apart from the handles echo() counts up from 0.
            static uint8_t big[kBlock * 2];
            data_req(c.ncci, big, uint16_t(sizeof big), 0xFFFF);
            auto conf = expect(DATA_B3, CONF);
            printf("DATA_B3_REQ of %u bytes -> %04x\n", unsigned(sizeof big), rd16(&conf[14]));
            echo(c, argc > 3 ? unsigned(atoi(argv[3])) : 64);
            clear(c);
        }
        capi.rel(g_appl);
    } else if (what == "answer") {
        run_answer(argc > 2 ? unsigned(atoi(argv[2])) : 0);
        capi.rel(g_appl);
    } else if (what == "reload") {
        // The library loaded above is released first. Otherwise its reference would keep the DLL
        // in memory and the rounds would not really unload it.
        FreeLibrary(capi.dll);
        run_reload(argc > 2 ? unsigned(atoi(argv[2])) : 50);
    } else if (what == "facility" && argc > 3) {
        run_facility(argv[2], uint16_t(atoi(argv[3])));
        capi.rel(g_appl);
    } else if (what == "b3-ops" && argc > 2) {
        run_b3_ops(argv[2]);
        capi.rel(g_appl);
    } else if (what == "slow-reader" && argc > 3) {
        run_slow_reader(argv[2], unsigned(atoi(argv[3])));
        capi.rel(g_appl);
    } else if (what == "bench") {
        run_bench(argc > 2 ? unsigned(atoi(argv[2])) : 2000);
        capi.rel(g_appl);
    } else if (what == "inject") {
        run_inject();
        capi.rel(g_appl);
    } else if (what == "violation" && argc > 2) {
        run_violation(argv[2], argc > 3 ? argv[3] : "");
        capi.rel(g_appl);
    } else {
        fail("usage: capi_sim_client call|answer|api|hidden|installed|violation ...");
    }
    FreeLibrary(capi.dll);
    printf("OK %s\n", what.c_str());
    return 0;
}
