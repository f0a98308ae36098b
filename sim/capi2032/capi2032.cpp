// Our CAPI2032.DLL: the application end of the simulated ISDN exchange
// (capi_exchange.py). Tests choose it with WINEDLLOVERRIDES capi2032=n after
// tools/install-sim-dlls.sh put it into system32; capi2032= means no CAPI.
//
// The DLL checks nothing about the meaning of messages: it carries them to
// the exchange, which parses every one by the CAPI 2.0 parameter table, runs
// the PLCI and NCCI state machines and records each breach. What only the
// application's own address space shows is checked here and reported to the
// exchange as a violation: a DATA_B3_REQ whose bytes are unreadable or
// changed before their DATA_B3_CONF is handed back.
//
// The first call (never DllMain) connects to 127.0.0.1:$ZV_CAPI_EXCHANGE
// (TCP_NODELAY); the connection closes when no application is left
// registered. Without an exchange every call answers 0x1009.
//
// Memory: each application's message slot (what CAPI_GET_MESSAGE points to,
// overwritten by the next GET) and its DATA_B3_IND blocks (valid until the
// DATA_B3_RESP of their handle) lie at the top of the address space
// (VirtualAlloc MEM_TOP_DOWN), so that a pointer cut to 32 bits faults.
// A 64-bit application gets DATA_B3_IND with Data 0 and the address in
// Data64 (offset 22); a 32-bit one the address in Data (offset 12).
//
// ZV_CAPI_HIDE=<export name>, read when the DLL is loaded, hides that export
// from GetProcAddress (a CAPI without that entry point).
//
// Threads: any thread may call any entry point; one lock guards the
// connection and every application record. CAPI_WAIT_FOR_SIGNAL waits
// without the lock on the socket's event and the application's event.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr DWORD kOk = 0;
constexpr DWORD kOsResource = 0x1008;
constexpr DWORD kNotInstalled = 0x1009;
constexpr DWORD kIllegalAppl = 0x1101;
constexpr DWORD kIllegalMessage = 0x1102;
constexpr DWORD kQueueFull = 0x1103;
constexpr DWORD kQueueEmpty = 0x1104;
constexpr DWORD kQueueOverflow = 0x1105;

constexpr uint8_t kDataB3 = 0x86;
constexpr uint8_t kReq = 0x80, kConf = 0x81, kInd = 0x82, kResp = 0x83;
constexpr bool kIs64 = sizeof(void *) == 8;
constexpr size_t kMsgSlot = 65536 + 64;
constexpr size_t kQueueLimit = 20000;
constexpr DWORD kReplyTimeoutMs = 5000;

uint16_t rd16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t rd32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t rd64(const uint8_t *p) { return uint64_t(rd32(p)) | uint64_t(rd32(p + 4)) << 32; }
void wr32(uint8_t *p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
void wr64(uint8_t *p, uint64_t v) { wr32(p, uint32_t(v)); wr32(p + 4, uint32_t(v >> 32)); }
void put16(std::string &s, uint32_t v) { s += char(v & 0xFF); s += char((v >> 8) & 0xFF); }
void put32(std::string &s, uint32_t v) { put16(s, v & 0xFFFF); put16(s, v >> 16); }

// Reads the caller's memory without faulting on a bad pointer: the range's
// regions must be committed and readable (VirtualQuery of the own process
// stays inside the process under Wine; ReadProcessMemory asked the server).
bool readable(const void *src, size_t n)
{
    const DWORD ok = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                     PAGE_EXECUTE_WRITECOPY;
    uintptr_t p = reinterpret_cast<uintptr_t>(src), end = p + n;
    if (end < p) return false;
    while (p < end) {
        MEMORY_BASIC_INFORMATION mi;
        if (VirtualQuery(reinterpret_cast<const void *>(p), &mi, sizeof mi) == 0 || mi.State != MEM_COMMIT ||
            (mi.Protect & (PAGE_GUARD | PAGE_NOACCESS)) || !(mi.Protect & ok))
            return false;
        uintptr_t region_end = reinterpret_cast<uintptr_t>(mi.BaseAddress) + mi.RegionSize;
        if (region_end <= p) return false;
        p = region_end;
    }
    return true;
}

bool safe_read(const void *src, size_t n, void *dst)
{
    if (n == 0) return true;
    if (!src || !readable(src, n)) return false;
    memcpy(dst, src, n);
    return true;
}

void *alloc_high(size_t n)
{
    return VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
}

struct SentData {
    const uint8_t *ptr;
    std::string copy;
};

struct App {
    uint16_t id = 0;
    uint32_t max_conn = 0, blocks = 0, block_len = 0;
    std::deque<std::string> queue;
    // Auto-reset, set only while a WAIT blocks on it (waiters): a message
    // came in for the application, or it was released. A WAIT looks at the
    // queue and the released flag first; it needs no event for what it sees.
    HANDLE event = nullptr;
    unsigned waiters = 0;
    bool released = false;
    bool overflowed = false;
    // The last GET took the last message: the next GET that finds the queue
    // empty answers so without reading the socket (what came meanwhile left
    // the socket's event set for the next WAIT). Its next GET reads again.
    bool drained = false;
    uint8_t *slot = nullptr;         // the message slot of CAPI_GET_MESSAGE
    uint8_t *pool = nullptr;         // DATA_B3_IND blocks
    size_t pool_size = 0;
    std::vector<uint32_t> free_blocks;
    std::map<uint64_t, uint32_t> ind_blocks; // (NCCI, handle) -> block
    std::map<uint64_t, SentData> sent;       // (NCCI, handle) -> DATA_B3_REQ bytes
};

CRITICAL_SECTION g_lock;
SOCKET g_sock = INVALID_SOCKET;
// Auto-reset: a WAIT's wait takes it, then reads. A read of another entry
// point leaves it set for one more look that finds nothing.
HANDLE g_sock_event = nullptr;
bool g_wsa = false;
bool g_dead = false; // the exchange went away: every application is released
std::string g_in;
char g_reply_type = 0;
std::string g_reply;
std::map<uint16_t, App *> g_apps;
std::vector<App *> g_retired; // released records, kept for waiters until unload
unsigned g_put_full = 0;       // the next PUTs answer 0x1103 (set by the exchange)

uint64_t key_of(uint32_t ncci, uint16_t handle) { return uint64_t(ncci) << 16 | handle; }

void wake_waiters(App *app)
{
    if (app->waiters) SetEvent(app->event);
}

void close_if_idle();

// Every entry point holds the lock; the connection lives only while an
// application is registered, so that an unloaded instance leaves none.
struct Lock {
    Lock() { EnterCriticalSection(&g_lock); }
    ~Lock()
    {
        close_if_idle();
        LeaveCriticalSection(&g_lock);
    }
};

void drop_connection()
{
    if (g_sock != INVALID_SOCKET) closesocket(g_sock);
    g_sock = INVALID_SOCKET;
    g_in.clear();
    g_dead = true;
    for (auto &[id, app] : g_apps) {
        app->released = true;
        wake_waiters(app);
    }
}

void close_if_idle()
{
    if (g_apps.empty() && g_sock != INVALID_SOCKET) {
        closesocket(g_sock);
        g_sock = INVALID_SOCKET;
        g_in.clear();
    }
}

bool send_all(const std::string &frame)
{
    size_t off = 0;
    DWORD start = GetTickCount();
    while (off < frame.size()) {
        int n = send(g_sock, frame.data() + off, int(frame.size() - off), 0);
        if (n > 0) {
            off += size_t(n);
            continue;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK || GetTickCount() - start > kReplyTimeoutMs) return false;
        fd_set w;
        FD_ZERO(&w);
        FD_SET(g_sock, &w);
        timeval tv{0, 100000};
        select(0, nullptr, &w, nullptr, &tv);
    }
    return true;
}

bool send_frame(char type, const std::string &payload)
{
    if (g_sock == INVALID_SOCKET) return false;
    std::string f;
    put32(f, uint32_t(payload.size() + 1));
    f += type;
    f += payload;
    if (!send_all(f)) {
        drop_connection();
        return false;
    }
    return true;
}

void report_violation(const std::string &text) { send_frame('V', text); }

void release_memory(App *app)
{
    if (app->slot) VirtualFree(app->slot, 0, MEM_RELEASE);
    if (app->pool) VirtualFree(app->pool, 0, MEM_RELEASE);
    app->slot = app->pool = nullptr;
    app->ind_blocks.clear();
    app->free_blocks.clear();
    app->sent.clear();
}

// A message of the exchange for one application.
void deliver(const std::string &payload)
{
    if (payload.size() < 2 + 2) return;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(payload.data());
    auto it = g_apps.find(rd16(p));
    if (it == g_apps.end() || it->second->released) return;
    App *app = it->second;
    // Malformed messages (the far end's tests) pass as they are; the slot
    // behind them is larger than any length word can claim.
    std::string msg = payload.substr(2);
    uint8_t *m = reinterpret_cast<uint8_t *>(msg.data());
    size_t len = rd16(m);
    if (msg.size() < 12) {
    } else if (m[4] == kDataB3 && m[5] == kInd && len >= 22 && len <= msg.size()) {
        std::string data = msg.substr(len);
        msg.resize(len);
        m = reinterpret_cast<uint8_t *>(msg.data());
        uint32_t ncci = rd32(m + 8);
        uint16_t handle = rd16(m + 18);
        if (app->free_blocks.empty() || data.size() > app->block_len) {
            report_violation("window: no free DATA_B3_IND block (too many unanswered indications)");
            return;
        }
        uint32_t b = app->free_blocks.back();
        app->free_blocks.pop_back();
        uint8_t *dst = app->pool + size_t(b) * app->block_len;
        if (!data.empty()) memcpy(dst, data.data(), data.size());
        app->ind_blocks[key_of(ncci, handle)] = b;
        if (kIs64) {
            wr32(m + 12, 0);
            if (len >= 30) wr64(m + 22, uint64_t(reinterpret_cast<uintptr_t>(dst)));
        } else {
            wr32(m + 12, uint32_t(reinterpret_cast<uintptr_t>(dst)));
        }
    } else if (m[4] == kDataB3 && m[5] == kConf && len >= 16 && msg.size() >= 16) {
        uint32_t ncci = rd32(m + 8);
        uint16_t handle = rd16(m + 12);
        auto s = app->sent.find(key_of(ncci, handle));
        if (s != app->sent.end()) {
            std::string now(s->second.copy.size(), '\0');
            if (!safe_read(s->second.ptr, now.size(), now.data()))
                report_violation("data: DATA_B3_REQ bytes unreadable before their DATA_B3_CONF");
            else if (now != s->second.copy)
                report_violation("data: DATA_B3_REQ bytes changed before their DATA_B3_CONF");
            app->sent.erase(s);
        }
        msg.resize(std::min(len, msg.size()));
    } else {
        msg.resize(std::min(len, msg.size()));
    }
    if (app->queue.size() >= kQueueLimit) {
        app->overflowed = true;
        report_violation("queue: more than 20000 messages waiting for CAPI_GET_MESSAGE");
        return;
    }
    app->queue.push_back(std::move(msg));
    wake_waiters(app);
}

void setting(const std::string &payload)
{
    unsigned count = 0;
    if (sscanf(payload.c_str(), "put_full %u", &count) == 1) g_put_full = count;
}

// Reads what the exchange sent, without blocking. A read that leaves bytes
// behind, or bytes that come after it, set the socket's event again.
void pump()
{
    if (g_sock == INVALID_SOCKET) return;
    char buf[65536];
    for (;;) {
        int n = recv(g_sock, buf, sizeof buf, 0);
        if (n > 0) {
            g_in.append(buf, size_t(n));
            if (size_t(n) == sizeof buf) continue;
            break;
        }
        if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
            drop_connection();
            return;
        }
        break;
    }
    size_t off = 0;
    while (g_in.size() - off >= 5) {
        uint32_t flen = rd32(reinterpret_cast<const uint8_t *>(g_in.data() + off));
        if (flen == 0 || flen > (1u << 20)) {
            drop_connection();
            return;
        }
        if (g_in.size() - off - 4 < flen) break;
        char type = g_in[off + 4];
        std::string payload = g_in.substr(off + 5, flen - 1);
        off += 4 + flen;
        if (type == 'M') deliver(payload);
        else if (type == 'S') setting(payload);
        else {
            g_reply_type = type;
            g_reply = payload;
        }
    }
    g_in.erase(0, off);
}

bool connect_exchange()
{
    if (g_sock != INVALID_SOCKET) return true;
    char port[16] = {};
    if (!GetEnvironmentVariableA("ZV_CAPI_EXCHANGE", port, sizeof port)) return false;
    if (!g_wsa) {
        // Winsock stays loaded after this DLL is unloaded: a Winsock that is
        // unloaded and loaded again hands out sockets that connect refuses.
        LoadLibraryA("ws2_32.dll");
        WSADATA wd;
        if (WSAStartup(MAKEWORD(2, 2), &wd) != 0) return false;
        g_wsa = true;
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(atoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        closesocket(s);
        return false;
    }
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    if (!g_sock_event) g_sock_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    WSAEventSelect(s, g_sock_event, FD_READ | FD_CLOSE);
    g_sock = s;
    g_dead = false;
    std::string hello;
    hello += char(kIs64 ? 64 : 32);
    put32(hello, GetCurrentProcessId());
    return send_frame('H', hello);
}

// One request to the exchange and its answer (type: the answer's letter).
bool ask(char type, const std::string &payload, std::string &answer)
{
    if (!connect_exchange()) return false;
    g_reply_type = 0;
    if (!send_frame(type, payload)) return false;
    char want = char(type + ('a' - 'A'));
    DWORD start = GetTickCount();
    for (;;) {
        pump();
        if (g_reply_type == want) {
            answer = g_reply;
            g_reply_type = 0;
            return true;
        }
        if (g_sock == INVALID_SOCKET || GetTickCount() - start > kReplyTimeoutMs) return false;
        fd_set r;
        FD_ZERO(&r);
        FD_SET(g_sock, &r);
        timeval tv{0, 200000};
        select(0, &r, nullptr, nullptr, &tv);
    }
}

// Queries: 0 installed, 1 manufacturer, 2 version, 3 serial number, 4 profile.
bool query(uint8_t what, uint32_t arg, DWORD &result, std::string &data)
{
    std::string q;
    q += char(what);
    put32(q, arg);
    std::string a;
    if (!ask('Q', q, a) || a.size() < 4) return false;
    result = rd32(reinterpret_cast<const uint8_t *>(a.data()));
    data = a.substr(4);
    return true;
}

App *find_app(DWORD appl)
{
    auto it = g_apps.find(uint16_t(appl));
    if (appl > 0xFFFF || it == g_apps.end() || it->second->released) return nullptr;
    return it->second;
}

bool known_command(uint8_t c)
{
    switch (c) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x08: case 0x41:
    case 0x80: case 0x82: case 0x83: case 0x84: case 0x86: case 0x87: case 0x88: case 0xFF:
        return true;
    default:
        return false;
    }
}

void hide_export(HMODULE self, const char *name)
{
    auto *base = reinterpret_cast<uint8_t *>(self);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    auto &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!dir.VirtualAddress) return;
    auto *exp = reinterpret_cast<IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    auto *names = reinterpret_cast<DWORD *>(base + exp->AddressOfNames);
    for (DWORD i = 0; i < exp->NumberOfNames; ++i) {
        char *n = reinterpret_cast<char *>(base + names[i]);
        if (strcmp(n, name) != 0) continue;
        // Lower-casing the last letter keeps the name table sorted.
        size_t len = strlen(n);
        DWORD old;
        if (len && VirtualProtect(n + len - 1, 1, PAGE_READWRITE, &old)) {
            n[len - 1] = char(n[len - 1] | 0x20);
            VirtualProtect(n + len - 1, 1, old, &old);
        }
    }
}

} // namespace

extern "C" {

DWORD WINAPI CAPI_INSTALLED(void)
{
    Lock l;
    DWORD r;
    std::string d;
    if (!query(0, 0, r, d)) return kNotInstalled;
    return r;
}

DWORD WINAPI CAPI_REGISTER(DWORD msg_buf, DWORD max_conn, DWORD blocks, DWORD block_len, DWORD *appl_out)
{
    Lock l;
    std::string q, a;
    put32(q, msg_buf);
    put32(q, max_conn);
    put32(q, blocks);
    put32(q, block_len);
    put32(q, appl_out != nullptr);
    if (!ask('R', q, a) || a.size() < 8) return kNotInstalled;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(a.data());
    DWORD info = rd32(p), id = rd32(p + 4);
    if (info != kOk) return info;
    auto *app = new App;
    app->id = uint16_t(id);
    app->max_conn = max_conn;
    app->blocks = std::min<DWORD>(blocks, 8); // the exchange's window
    app->block_len = block_len;
    app->event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    app->slot = static_cast<uint8_t *>(alloc_high(kMsgSlot));
    size_t count = size_t(max_conn + 1) * app->blocks;
    app->pool_size = count * block_len;
    app->pool = static_cast<uint8_t *>(alloc_high(app->pool_size ? app->pool_size : 1));
    if (!app->event || !app->slot || !app->pool) {
        release_memory(app);
        std::string r, ra;
        put32(r, id);
        ask('L', r, ra);
        delete app;
        return kOsResource;
    }
    for (size_t i = count; i-- > 0;) app->free_blocks.push_back(uint32_t(i));
    g_apps[app->id] = app;
    *appl_out = id;
    return kOk;
}

DWORD WINAPI CAPI_RELEASE(DWORD appl)
{
    Lock l;
    App *app = find_app(appl);
    if (!app) return kIllegalAppl;
    std::string q, a;
    put32(q, appl);
    DWORD info = kIllegalAppl;
    if (ask('L', q, a) && a.size() >= 4) info = rd32(reinterpret_cast<const uint8_t *>(a.data()));
    app->released = true;
    app->queue.clear();
    release_memory(app);
    wake_waiters(app);
    g_apps.erase(app->id);
    g_retired.push_back(app);
    return info;
}

DWORD WINAPI CAPI_PUT_MESSAGE(DWORD appl, void *msg)
{
    // No read of the socket: a PUT needs nothing of what came in (a setting
    // sent while connected is read by the next WAIT or GET).
    Lock l;
    App *app = find_app(appl);
    if (!app) return kIllegalAppl;
    uint8_t head[12];
    if (!safe_read(msg, 2, head)) {
        report_violation("coding: CAPI_PUT_MESSAGE with an unreadable message");
        return kIllegalMessage;
    }
    size_t len = rd16(head);
    std::string m(len, '\0');
    if (len < 12 || !safe_read(msg, len, m.data())) {
        report_violation("coding: CAPI_PUT_MESSAGE with a message shorter than 12 bytes or unreadable");
        return kIllegalMessage;
    }
    const uint8_t *p = reinterpret_cast<const uint8_t *>(m.data());
    uint8_t cmd = p[4], sub = p[5];
    if (!known_command(cmd) || (sub != kReq && sub != kResp)) {
        report_violation("coding: CAPI_PUT_MESSAGE with an illegal command or subcommand");
        return kIllegalMessage;
    }
    if (g_put_full) {
        --g_put_full;
        return kQueueFull;
    }
    std::string f;
    put16(f, appl);
    char data_state = 0; // 0 no data, 1 data follow, 2 unreadable
    std::string data;
    if (cmd == kDataB3 && sub == kReq && len >= 22) {
        uint16_t dlen = rd16(p + 16);
        const uint8_t *ptr = nullptr;
        if (kIs64) {
            if (len >= 30) ptr = reinterpret_cast<const uint8_t *>(uintptr_t(rd64(p + 22)));
        } else {
            ptr = reinterpret_cast<const uint8_t *>(uintptr_t(rd32(p + 12)));
        }
        if (ptr && dlen && dlen <= app->block_len) {
            data.resize(dlen);
            if (safe_read(ptr, dlen, data.data())) {
                data_state = 1;
                app->sent[key_of(rd32(p + 8), rd16(p + 18))] = SentData{ptr, data};
            } else {
                data_state = 2;
                data.clear();
            }
        }
    } else if (cmd == kDataB3 && sub == kResp && len >= 14) {
        auto it = app->ind_blocks.find(key_of(rd32(p + 8), rd16(p + 12)));
        if (it != app->ind_blocks.end()) {
            memset(app->pool + size_t(it->second) * app->block_len, 0xDD, app->block_len);
            app->free_blocks.push_back(it->second);
            app->ind_blocks.erase(it);
        }
    }
    f += data_state;
    f += char(kIs64 ? 64 : 32);
    f += m;
    f += data;
    if (!send_frame('P', f)) return kIllegalAppl;
    return kOk;
}

DWORD WINAPI CAPI_GET_MESSAGE(DWORD appl, void **msg_out)
{
    Lock l;
    // What the queue holds comes first; the socket is read when it is empty.
    App *app = find_app(appl);
    if (app && app->queue.empty() && app->drained) {
        app->drained = false;
        return kQueueEmpty;
    }
    if (!app || app->queue.empty()) {
        pump();
        app = find_app(appl);
    }
    if (!app) return kIllegalAppl;
    if (app->queue.empty()) return kQueueEmpty;
    std::string m = std::move(app->queue.front());
    app->queue.pop_front();
    app->drained = app->queue.empty();
    memcpy(app->slot, m.data(), std::min(m.size(), kMsgSlot));
    *msg_out = app->slot;
    if (app->overflowed) {
        app->overflowed = false;
        return kQueueOverflow;
    }
    return kOk;
}

// Unread bytes keep the socket's event set, so the socket is read only
// after a wait that the event ended. Another thread's read may deliver to
// this application (it then sets the application's event) or take what the
// event announced (one more wait).
DWORD WINAPI CAPI_WAIT_FOR_SIGNAL(DWORD appl)
{
    App *waited = nullptr; // (released records stay until unload)
    bool read = false;
    for (;;) {
        HANDLE h[2];
        DWORD n = 0;
        {
            Lock l;
            if (waited) --waited->waiters;
            if (read) pump();
            auto it = g_apps.find(uint16_t(appl));
            if (appl > 0xFFFF || it == g_apps.end()) {
                if (waited) wake_waiters(waited); // the next waiter sees the release too
                return kIllegalAppl;
            }
            App *app = it->second;
            if (app->released || g_dead) {
                wake_waiters(app);
                return kIllegalAppl;
            }
            if (!app->queue.empty()) return kOk;
            h[n++] = app->event;
            if (g_sock != INVALID_SOCKET) h[n++] = g_sock_event;
            ++app->waiters;
            waited = app;
        }
        read = WaitForMultipleObjects(n, h, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
    }
}

DWORD WINAPI CAPI_GET_MANUFACTURER(char *buf)
{
    Lock l;
    DWORD r;
    std::string d;
    if (!buf) return kIllegalMessage;
    if (!query(1, 0, r, d)) {
        buf[0] = 0;
        return kNotInstalled;
    }
    d.resize(std::min<size_t>(d.size(), 63));
    memcpy(buf, d.c_str(), d.size() + 1);
    return r;
}

DWORD WINAPI CAPI_GET_VERSION(DWORD *major, DWORD *minor, DWORD *maker_major, DWORD *maker_minor)
{
    Lock l;
    DWORD r;
    std::string d;
    if (!query(2, 0, r, d) || d.size() < 16) return kNotInstalled;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(d.data());
    if (major) *major = rd32(p);
    if (minor) *minor = rd32(p + 4);
    if (maker_major) *maker_major = rd32(p + 8);
    if (maker_minor) *maker_minor = rd32(p + 12);
    return r;
}

DWORD WINAPI CAPI_GET_SERIAL_NUMBER(char *buf)
{
    Lock l;
    DWORD r;
    std::string d;
    if (!buf) return kIllegalMessage;
    if (!query(3, 0, r, d)) {
        buf[0] = 0;
        return kNotInstalled;
    }
    d.resize(std::min<size_t>(d.size(), 7));
    memcpy(buf, d.c_str(), d.size() + 1);
    return r;
}

DWORD WINAPI CAPI_GET_PROFILE(void *buf, DWORD controller)
{
    Lock l;
    DWORD r;
    std::string d;
    if (!query(4, controller, r, d)) return kNotInstalled;
    if (r == kOk && buf) memcpy(buf, d.data(), std::min<size_t>(d.size(), 64));
    return r;
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&g_lock);
        char hide[64] = {};
        if (GetEnvironmentVariableA("ZV_CAPI_HIDE", hide, sizeof hide)) hide_export(self, hide);
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        // Unloaded by FreeLibrary. A connection is left only when the
        // program did not release its applications: it stays open (no
        // Winsock call here), and the exchange reports their indications
        // as unanswered.
        for (auto &[id, app] : g_apps) g_retired.push_back(app);
        g_apps.clear();
        for (App *app : g_retired) {
            release_memory(app);
            if (app->event) CloseHandle(app->event);
            delete app;
        }
        g_retired.clear();
        DeleteCriticalSection(&g_lock);
    }
    return TRUE;
}

} // extern "C"
