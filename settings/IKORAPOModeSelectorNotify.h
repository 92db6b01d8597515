#pragma once
// Told that the stored operating mode changed (once per changed value: a
// write of mode and speaker type together gives two calls); Read gives the
// new key. Called on the selector's watch thread, or on the owner's thread
// when Open or Write change a value, with the selector's set lock and its own
// lock held: signal and return, never call back into the selector.

class IKORAPOModeSelectorNotify {
public:
    virtual ~IKORAPOModeSelectorNotify() = default;
    virtual void OnModeChanged() = 0;
};
