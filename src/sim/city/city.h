// The simulation's front door for the city's records: what the host and the renderer read,
// keep and save of the city beside the world. The native population and its milestones and
// the census that counts it, journey growth and its added menus, the power network, its
// refresh clocks and the field priming, zone development's override, and the whole-field
// rules and service reference the renderer's field compute is held to. It declares nothing
// of its own; the host and the renderer include it in place of its parts.
#pragma once

#include "sim/city/census.h"
#include "sim/city/journey.h"
#include "sim/city/population.h"
#include "sim/city/power.h"
#include "sim/city/power_refresh.h"
#include "sim/city/priming.h"
#include "sim/stages/development.h"
#include "sim/stages/service_stage.h"
#include "sim/storage/field_rules.h"
