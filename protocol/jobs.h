// protocol/jobs.h: every job header of protocol/, for code that checks or
// lists all job layouts.
#pragma once
#include "protocol/jobs_areas.h"
#include "protocol/jobs_colours.h"
#include "protocol/jobs_containers.h"
#include "protocol/jobs_domains.h"
#include "protocol/jobs_land.h"
#include "protocol/jobs_moves.h"
#include "protocol/jobs_objects.h"
#include "protocol/jobs_scripts.h"
