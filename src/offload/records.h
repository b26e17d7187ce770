#pragma once
// Every record the engine writes and reads, in one include.
#include "offload/card.h"
#include "offload/io/io.h"
#include "offload/outcome.h"
#include "offload/plan.h"
#include "offload/progress.h"
