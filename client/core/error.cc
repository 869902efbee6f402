// Error records; their descriptions come from the catalogue of codes.
#include "core/error.h"

#include "base/text.h"

void TzError::Reset() {
  code = 0;
  service = "LOCAL";
  className.clear();
  info.clear();
  description.clear();
  detail.clear();
}

void TzError::Set(std::string_view service_name, std::string_view class_name, int error_code,
                  std::string_view info_text, std::string_view description_text) {
  service.assign(service_name);
  className.assign(class_name);
  code = error_code;
  info.assign(info_text);
  description.assign(description_text);
  detail.clear();
}

void TzError::SetLocal(std::string_view class_name, int error_code, std::string_view info_text) {
  Set("LOCAL", class_name, error_code, info_text, LocalDescription(class_name, error_code));
}

std::string_view TzError::LocalDescription(std::string_view class_name, int code) {
  const std::string key = NormalizedUpper(class_name);
  if (key == "REQUEST") return ErrorMessage(TzErrorClass::kRequest, code);
  if (key == "OBJECT") return ErrorMessage(TzErrorClass::kObject, code);
  return {};
}
