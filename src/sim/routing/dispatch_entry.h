// The simulation's front door for running the game's code natively: the kernel dispatcher
// (which native stage or stage kernel owns a guest PC, and its run within a budget), the
// busy-wait kernel the wait lane steps itself, the math routines' switches the lanes apply,
// and the stage kernels' clocks the shutdown prints. It declares nothing of its own; the
// host and the renderer include it in place of its parts.
#pragma once

#include "sim/kernels/kernel_services.h"
#include "sim/routine_kernels/math_kernels.h"
#include "sim/routine_kernels/wait_kernel.h"
#include "sim/routing/kernel_dispatch.h"
