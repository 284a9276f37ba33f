#include "libvaelstor/http.h"

// The records are plain values; this unit keeps the header compiled on its own.
