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

void TzError::Set(std::string_view errorService, std::string_view errorClass, int errorCode,
                  std::string_view errorInfo, std::string_view errorDescription) {
  service.assign(errorService);
  className.assign(errorClass);
  code = errorCode;
  info.assign(errorInfo);
  description.assign(errorDescription);
  detail.clear();
}

void TzError::SetLocal(std::string_view errorClass, int errorCode, std::string_view errorInfo) {
  Set("LOCAL", errorClass, errorCode, errorInfo, LocalDescription(errorClass, errorCode));
}

std::string_view TzError::LocalDescription(std::string_view errorClass, int code) {
  const std::string key = NormalizedUpper(errorClass);
  if (key == "REQUEST") return ErrorMessage(TzErrorClass::kRequest, code);
  if (key == "OBJECT") return ErrorMessage(TzErrorClass::kObject, code);
  return {};
}
