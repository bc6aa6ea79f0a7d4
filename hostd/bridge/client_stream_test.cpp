#include "hostd/bridge/client_stream.h"
