/*
 * Brackets a run of setup with a System Restore point. restore_point_begin opens it and keeps the
 * filled record in the object; restore_point_end or restore_point_cancel closes it with that
 * record, whose sequence number tells Windows which point is meant. The started flag joins the
 * steps: it is set when the opening call succeeds and cleared by either close, so a close without
 * a started point does nothing.
 */
#include "setup/lib/restore_point.h"

#include "lib/format_wide.h"
#include "lib/os_info.h"
#include "lib/strings.h"
#include "setup/lib/aw_setup.h"

#include <cstring>

namespace {
bool os_is_xp_or_later() { return os_info.is_xp_or_later != 0; }

void call(restore_point &rp)
{
    memset(&rp.status, 0, sizeof rp.status);
    // The sequence number returned is passed back by the end and the cancel.
    if (aw_SRSetRestorePoint(&rp.record, &rp.status) && rp.record.dwEventType == BEGIN_SYSTEM_CHANGE)
        rp.record.llSequenceNumber = rp.status.llSequenceNumber;
}
} // namespace

restore_point setup_restore_point;
bool (*restore_point_xp_or_later)() = os_is_xp_or_later;

restore_point::~restore_point()
{
    if (started)
        restore_point_cancel(*this);
}

void restore_point_begin(restore_point &rp, const std::wstring &product, setup_log_fn log, DWORD type)
{
    if (!restore_point_xp_or_later())
        return;
    rp.product = product;
    rp.log = log;
    const wchar_t *word;
    switch (type) {
    case APPLICATION_INSTALL:
    case DEVICE_DRIVER_INSTALL:
        word = L"Installed";
        break;
    case APPLICATION_UNINSTALL:
        word = L"Removed";
        break;
    case MODIFY_SETTINGS:
        word = L"Configured";
        break;
    default:
        return;
    }
    memset(&rp.record, 0, sizeof rp.record);
    rp.record.dwEventType = BEGIN_SYSTEM_CHANGE;
    rp.record.dwRestorePtType = type;
    std::wstring desc = dbg_wformat(L"%s %s", word, product.c_str());
    // The 65 counts the terminator. "Installed " takes 10 characters, which leaves 54 for the
    // product name.
    str_copy_w(rp.record.szDescription, desc.c_str(), 65); // cut to 64 characters
    memset(&rp.status, 0, sizeof rp.status);
    if (!aw_SRSetRestorePoint(&rp.record, &rp.status))
        return;
    rp.record.llSequenceNumber = rp.status.llSequenceNumber;
    // Set after the call has succeeded, since end, cancel and the destructor act on this flag.
    rp.started = true;
    if (log)
        log(1, "Restore point '%S' started\n", rp.record.szDescription);
}

void restore_point_end(restore_point &rp)
{
    if (!rp.started)
        return;
    rp.record.dwEventType = END_SYSTEM_CHANGE;
    call(rp);
    rp.started = false;
    if (rp.log)
        rp.log(1, "Restore point '%S' ended\n", rp.record.szDescription);
}

BOOL restore_point_cancel(restore_point &rp)
{
    if (!rp.started)
        return FALSE;
    // A cancel is an end event with this type; the sequence number from the begin stays in the
    // record.
    rp.record.dwRestorePtType = CANCELLED_OPERATION;
    rp.record.dwEventType = END_SYSTEM_CHANGE;
    memset(&rp.status, 0, sizeof rp.status);
    BOOL r = aw_SRSetRestorePoint(&rp.record, &rp.status);
    // Cleared whatever the call returned, so the destructor does not cancel again.
    rp.started = false;
    if (rp.log)
        rp.log(1, "Restore point '%S' cancelled\n", rp.record.szDescription);
    return r;
}
