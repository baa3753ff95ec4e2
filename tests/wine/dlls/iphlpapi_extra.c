// Test-only iphlpapi.dll for the real core under Wine: every export of Wine's own library is
// forwarded to a copy of it (iphlpwine.dll, see the generated .def), and the two functions that
// Wine 8 lacks and the core's default-interface monitor calls are added here. Enabled for
// sing-box.exe alone through the prefix's AppDefaults; never part of the product.
// winsock2.h first, in a block of its own that sorting keeps in place: the headers below need its
// types, and windows.h (which they include) must not bring in the old winsock.h before it.
#include <winsock2.h>
#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <netioapi.h>
#include <string.h>

// The documented defaults of a fresh row: every field zero, then the "unspecified" markers.
VOID WINAPI InitializeIpInterfaceEntry(PMIB_IPINTERFACE_ROW row) {
  memset(row, 0, sizeof *row);
  row->SitePrefixLength = 0xFF;
  row->BaseReachableTime = 0xFFFFFFFF;
  row->ReachableTime = 0xFFFFFFFF;
  row->RetransmitTime = 0xFFFFFFFF;
  row->DadTransmits = 0xFFFFFFFF;
  row->RouterDiscoveryBehavior = RouterDiscoveryUnchanged;
  row->LinkLocalAddressBehavior = (NL_LINK_LOCAL_ADDRESS_BEHAVIOR)-1;
  row->PathMtuDiscoveryTimeout = 0xFFFFFFFF;
  row->Metric = 0xFFFFFFFF;
  row->NlMtu = 0xFFFFFFFF;
}

typedef DWORD(WINAPI* TableFn)(ADDRESS_FAMILY, PMIB_IPINTERFACE_TABLE*);
typedef VOID(WINAPI* FreeFn)(PVOID);

// The row of GetIpInterfaceTable whose family matches and whose LUID (or, when the LUID is zero,
// index) is the one asked for. Wine's functions are taken from its library by name: an import of
// "iphlpapi.dll" would name this library itself.
NETIOAPI_API GetIpInterfaceEntry(PMIB_IPINTERFACE_ROW row) {
  if (!row) return ERROR_INVALID_PARAMETER;
  HMODULE wine = LoadLibraryW(L"iphlpwine.dll");
  if (!wine) return ERROR_NOT_SUPPORTED;
  TableFn getTable = (TableFn)(void (*)(void))GetProcAddress(wine, "GetIpInterfaceTable");
  FreeFn freeTable = (FreeFn)(void (*)(void))GetProcAddress(wine, "FreeMibTable");
  if (!getTable || !freeTable) return ERROR_NOT_SUPPORTED;
  PMIB_IPINTERFACE_TABLE table = NULL;
  DWORD err = getTable(row->Family, &table);
  if (err != NO_ERROR) return err;
  err = ERROR_NOT_FOUND;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPINTERFACE_ROW* r = &table->Table[i];
    if (r->Family != row->Family) continue;
    if (row->InterfaceLuid.Value ? r->InterfaceLuid.Value == row->InterfaceLuid.Value
                                 : r->InterfaceIndex == row->InterfaceIndex) {
      *row = *r;
      err = NO_ERROR;
      break;
    }
  }
  freeTable(table);
  return err;
}
