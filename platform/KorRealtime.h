#pragma once
// Real-time marker for functions reachable from the audio engine's per-period
// call. A function marked KOR_RT_SAFE does not allocate, block (no locks, no
// waits, no I/O), log or throw once its object has run its first period at a
// steady format; storage it needs is sized at setup or by that first period
// and reused afterwards. Everything it calls must be marked too.
//
// It stands after a declaration's parameter list and qualifiers, where a
// compiler's function-type attribute would go. This compiler has none, so
// it expands to nothing; it documents the contract for readers and reviews.
#define KOR_RT_SAFE
