/* The NT kernel driver's stand-in for setup's tests (ZORVNT.SYS of their
 * packages; not a product piece). DriverEntry reads "Parameters" and
 * "HomeDir" of its service key and answers them through one IOCTL of
 * \\.\ZorvNT as "Parameters=...\nHomeDir=...\n" (UTF-16). A non-zero
 * DWORD "RefuseLoad" in the key makes it refuse to load. Built with
 * ZV_NO_UNLOAD it has no unload routine: the service manager accepts the
 * stop but the driver stays.
 *
 * Built with ZV_CAPI_STUB it is a kernel-mode CAPI card instead:
 * \\.\CAPI20<n> for the DWORD "DeviceNumber" n of its key, answering
 * CAPI_GET_MANUFACTURER (0x80012014) with the key's "Manufacturer" text as
 * narrow characters. */
#include <ntddk.h>

/* The version block setup reads out of the installed driver file. */
__attribute__((used)) const char zorvnt_version_block[] =
    "VeRsIoN=5.24 (Build 2740)\0DeScRiPtIoN=Zorv for Windows NT\0dAtEcoMpIlEd=Dec  8 2003 14:24:24";

#define ZV_IOCTL_QUERY CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define ZV_IOCTL_MANUFACTURER 0x80012014

static WCHAR device_name[32] = L"\\Device\\ZorvNT", link_name[32] = L"\\DosDevices\\ZorvNT";

static WCHAR answer[2048];
static ULONG answer_chars;
static UCHAR value_buffer[2048];
static PDEVICE_OBJECT device;

static void append(const WCHAR *text, ULONG chars)
{
    ULONG i;
    for (i = 0; i < chars && text[i] && answer_chars < 2047; ++i)
        answer[answer_chars++] = text[i];
    answer[answer_chars] = 0;
}

static void append_z(const WCHAR *text)
{
    ULONG n = 0;
    while (text[n])
        ++n;
    append(text, n);
}

/* The value's data in value_buffer; its type and size, or FALSE. */
static BOOLEAN query(HANDLE key, const WCHAR *name, ULONG *type, ULONG *size, const UCHAR **data)
{
    UNICODE_STRING n;
    ULONG got = 0;
    KEY_VALUE_PARTIAL_INFORMATION *info = (KEY_VALUE_PARTIAL_INFORMATION *)value_buffer;
    RtlInitUnicodeString(&n, name);
    if (!NT_SUCCESS(ZwQueryValueKey(key, &n, KeyValuePartialInformation, info, sizeof value_buffer - 4, &got)))
        return FALSE;
    *type = info->Type;
    *size = info->DataLength;
    *data = info->Data;
    return TRUE;
}

static void answer_text(HANDLE key, const WCHAR *name)
{
    ULONG type = 0, size = 0;
    const UCHAR *data = 0;
    append_z(name);
    append_z(L"=");
    if (query(key, name, &type, &size, &data) && (type == REG_SZ || type == REG_EXPAND_SZ))
        append((const WCHAR *)data, size / sizeof(WCHAR));
    append_z(L"\n");
}

static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS NTAPI open_close(PDEVICE_OBJECT dev, PIRP irp)
{
    (void)dev;
    return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI control(PDEVICE_OBJECT dev, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG bytes = (answer_chars + 1) * sizeof(WCHAR), i;
    UCHAR *out = (UCHAR *)irp->AssociatedIrp.SystemBuffer;
    (void)dev;
#ifdef ZV_CAPI_STUB
    if (stack->Parameters.DeviceIoControl.IoControlCode != ZV_IOCTL_MANUFACTURER)
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    if (!out || stack->Parameters.DeviceIoControl.OutputBufferLength < answer_chars + 1)
        return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    for (i = 0; i <= answer_chars; ++i)
        out[i] = (UCHAR)answer[i];
    return complete(irp, STATUS_SUCCESS, answer_chars + 1);
#endif
    if (stack->Parameters.DeviceIoControl.IoControlCode != ZV_IOCTL_QUERY)
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    if (stack->Parameters.DeviceIoControl.OutputBufferLength < bytes || !out)
        return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    for (i = 0; i < bytes; ++i)
        out[i] = ((const UCHAR *)answer)[i];
    return complete(irp, STATUS_SUCCESS, bytes);
}

#ifndef ZV_NO_UNLOAD
static void NTAPI unload(PDRIVER_OBJECT driver)
{
    UNICODE_STRING link;
    (void)driver;
    RtlInitUnicodeString(&link, link_name);
    IoDeleteSymbolicLink(&link);
    if (device)
        IoDeleteDevice(device);
    device = 0;
}
#endif

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path)
{
    OBJECT_ATTRIBUTES attributes;
    HANDLE key = 0;
    UNICODE_STRING name, link;
    ULONG type = 0, size = 0;
    const UCHAR *data = 0;
    NTSTATUS status;

    InitializeObjectAttributes(&attributes, registry_path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, 0, 0);
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes)))
        return STATUS_UNSUCCESSFUL;
    if (query(key, L"RefuseLoad", &type, &size, &data) && type == REG_DWORD && size == 4 &&
        *(const ULONG *)data != 0) {
        ZwClose(key);
        return STATUS_INVALID_PARAMETER;
    }
    answer_chars = 0;
    answer[0] = 0;
#ifdef ZV_CAPI_STUB
    {
        /* "\\Device\\" and "\\DosDevices\\" (8 and 12 characters), then "CAPI20<n>". */
        static const WCHAR capi[] = L"CAPI20";
        ULONG number = 0, k;
        if (query(key, L"DeviceNumber", &type, &size, &data) && type == REG_DWORD && size == 4)
            number = *(const ULONG *)data % 10;
        for (k = 0; k < 6; ++k)
            device_name[8 + k] = link_name[12 + k] = capi[k];
        device_name[14] = link_name[18] = (WCHAR)(L'0' + number);
        device_name[15] = link_name[19] = 0;
        if (query(key, L"Manufacturer", &type, &size, &data) && type == REG_SZ)
            append((const WCHAR *)data, size / sizeof(WCHAR));
    }
#else
    answer_text(key, L"Parameters");
    answer_text(key, L"HomeDir");
#endif
    ZwClose(key);

    RtlInitUnicodeString(&name, device_name);
    status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    RtlInitUnicodeString(&link, link_name);
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        device = 0;
        return status;
    }
    driver->MajorFunction[IRP_MJ_CREATE] = open_close;
    driver->MajorFunction[IRP_MJ_CLOSE] = open_close;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = control;
#ifndef ZV_NO_UNLOAD
    driver->DriverUnload = unload;
#endif
    return STATUS_SUCCESS;
}
