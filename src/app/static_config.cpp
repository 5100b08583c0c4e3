#include "app/static_config.h"
