// The remote-access back end of Windows NT 3.x and NT 4: a modem installed
// through SETUPAPI becomes usable by dial-up networking only with its entry
// in remote access's own modem lists (RAS\TAPI DEVICES\Unimodem: "Address",
// "Friendly Name", "Usage" in step), a dial-out WAN wrapper network card with
// its NdisWan service, and the reference counts of NdisWan and the AsyncMac
// services. The position of a modem in the lists is tied to the order of the
// dial-out cards, so both sides are counted first and index work runs only
// when they agree. After a change the network bindings are reviewed through
// netcfg.dll, loaded from the system directory.
//
// Main thread only; no state besides the registration API's flags.
#pragma once

#include <windows.h>

#include <string>

int RegisterModemNT4(const wchar_t *mfg, const wchar_t *description, const wchar_t *port, const wchar_t *user_init,
                     const wchar_t *inf, unsigned flags);
// 0; 1 the cards key, the service or the lists; 2 no card number; 3 the card
// key existed already or its rules key failed.
int RegisterRasModem(const wchar_t *description, const wchar_t *port);
// 0 (also when remote access is not installed) or 1.
int UnregisterRasModem(const wchar_t *description, const wchar_t *port);
bool IsRasInstalled();
bool IsLastRasModem(const wchar_t *description);
// 0; 1 netcfg.dll missing; 2 its function missing or failed.
int ReviewNetBindings();

int CountRasUnimodems();
int CountDialoutNetworkCards(int &highest);
// The first free card number (1-32766) below the cards key, 0 when none; the
// dial-out cards met below it are added to count.
int FindUnusedNetworkCard(HKEY cards, std::wstring &name, int &count);
bool IsNetworkCardFree(HKEY cards, const wchar_t *name, int &count);
int CreateNdisWanService(const wchar_t *card);
int AddRasUnimodemDevice(int index, const wchar_t *description, const wchar_t *port);
int RemoveRasUnimodemDevice(const wchar_t *description, const wchar_t *port, int &index);
int DeleteDialoutCardByIndex(int index);
int DeleteLastDialoutCard();
int IncNdisWanEndPoints(bool raise);
// A count never goes below 0.
bool IncRegistryDwordValue(HKEY key, const wchar_t *name, bool raise);
bool IncMultiStringNumber(HKEY key, const wchar_t *name, bool raise);
bool InsertMultiStringValue(HKEY key, const wchar_t *name, const wchar_t *text, int index);
