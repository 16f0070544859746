#pragma once

// origin::parse_origin and origin::is_https_destination, declared with the
// TrustedOrigin they make.
#include "trusted_origin.hpp"
