/* The NT kernel driver's stand-in for setup's tests (ZORVNT.SYS of their
 * packages; not a product piece). DriverEntry reads "Parameters" and
 * "HomeDir" of its service key and answers them through one IOCTL of
 * \\.\ZorvNT as "Parameters=...\nHomeDir=...\n" (UTF-16). A non-zero
 * DWORD "RefuseLoad" in the key makes it refuse to load. Built with
 * ZV_NO_UNLOAD it has no unload routine: the service manager accepts the
 * stop but the driver stays. */
#include <ntddk.h>

/* The version block setup reads out of the installed driver file. */
__attribute__((used)) const char zorvnt_version_block[] =
    "VeRsIoN=5.24 (Build 2740)\0DeScRiPtIoN=Zorv for Windows NT\0dAtEcoMpIlEd=Dec  8 2003 14:24:24";

#define ZV_IOCTL_QUERY CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS)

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
    RtlInitUnicodeString(&link, L"\\DosDevices\\ZorvNT");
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
    answer_text(key, L"Parameters");
    answer_text(key, L"HomeDir");
    ZwClose(key);

    RtlInitUnicodeString(&name, L"\\Device\\ZorvNT");
    status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    RtlInitUnicodeString(&link, L"\\DosDevices\\ZorvNT");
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
