#pragma once

// Allocations through operator new made by the calling thread so far.
unsigned long threadAllocations();
