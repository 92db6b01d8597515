/*
 * Keeps one process-wide, writable set of system call pointers, so a table assigned through the
 * returned reference serves every later lookup.
 */
#include "drivers/BroadwellDriverCalls.h"

BroadwellDriverCalls BroadwellDriverCalls::System() {
    return BroadwellDriverCalls{&SetupDiGetClassDevsW,
                                &SetupDiEnumDeviceInterfaces,
                                &SetupDiGetDeviceInterfaceDetailW,
                                &SetupDiDestroyDeviceInfoList,
                                &CreateFileW,
                                &DeviceIoControl,
                                &CloseHandle};
}

BroadwellDriverCalls& BroadwellDriverCallTable() {
    // Built on the first call; C++ guards that initialisation, not later writes.
    static BroadwellDriverCalls table = BroadwellDriverCalls::System();
    return table;
}
