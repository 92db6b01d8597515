#pragma once
// The seven system calls through which the Broadwell client finds, opens,
// asks and closes its driver. One process-wide table, whose defaults are the
// real functions; a test may install another table while no client exists
// (there is no lock: clients read it on their own threads).

#include <windows.h>
#include <setupapi.h>

struct BroadwellDriverCalls {
    HDEVINFO(WINAPI* getClassDevs)(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags);
    BOOL(WINAPI* enumDeviceInterfaces)
    (HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* classGuid, DWORD index, PSP_DEVICE_INTERFACE_DATA data);
    BOOL(WINAPI* getDeviceInterfaceDetail)
    (HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data, PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
     PDWORD requiredSize, PSP_DEVINFO_DATA device);
    BOOL(WINAPI* destroyDeviceInfoList)(HDEVINFO set);
    HANDLE(WINAPI* createFile)
    (LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
     HANDLE templateFile);
    BOOL(WINAPI* deviceIoControl)
    (HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD bytesReturned,
     LPOVERLAPPED overlapped);
    BOOL(WINAPI* closeHandle)(HANDLE handle);

    // The real functions.
    static BroadwellDriverCalls System();
};

// The table every Broadwell client uses.
BroadwellDriverCalls& BroadwellDriverCallTable();
