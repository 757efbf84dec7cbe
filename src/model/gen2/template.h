// Model 2's templates (see template.cpp).
#pragma once
#include "model/template_making.h"

namespace drovik {

extern const TemplateMaking CONTEXT_MIXING_2_TEMPLATES;

}  // namespace drovik
