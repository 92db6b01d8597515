/*
 * Registers the fake service first, then builds the render and capture endpoints.
 */
#include "standins/audioengine/HostEndpoints.h"

HostEndpoints::HostEndpoints(const std::wstring& configPath)
    : render_(fakes_, true, configPath), capture_(fakes_, false, configPath) {}
