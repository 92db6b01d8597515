#pragma once
// Listener of a KORFindMutex: told each time the watched mutex comes into
// existence or ceases to exist. Called on the watcher's thread (or, for
// CheckNow, on its owner's); must return quickly and must not throw.

class KORFindMutex;

class IKORFindMutexNotify {
public:
    virtual ~IKORFindMutexNotify() = default;
    virtual void OnMutexFound(KORFindMutex* finder, bool found) = 0;
};
