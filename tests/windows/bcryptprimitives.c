/* SPDX-License-Identifier: MIT */
/* For the Windows check only, never shipped: Windows 10 and later have bcryptprimitives.dll, whose
 * ProcessPrng libvips-42.dll imports (through Rust's standard library, in its librsvg); Wine 8
 * has none, so the check puts this one into its Wine prefix's system folder. It fills the buffer
 * from RtlGenRandom (advapi32's SystemFunction036), which Wine has. */
#include <windows.h>

BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T length)
{
    while (length > 0) {
        const ULONG chunk = length > 0x10000000 ? 0x10000000 : (ULONG)length;
        if (!SystemFunction036(data, chunk))
            return FALSE;
        data += chunk;
        length -= chunk;
    }
    return TRUE;
}
