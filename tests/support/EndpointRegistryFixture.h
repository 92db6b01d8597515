#pragma once
// The endpoint registry keys live with the endpoint fakes, which the stand-in
// audio engine host shares; the tests keep including them from here.
#include "standins/endpoints/EndpointRegistryFixture.h"
