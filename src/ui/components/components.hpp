// Everything of the widget package: records and widgets.
#pragma once

#include "ui/components/records.hpp"
#include "ui/components/widgets.hpp"
