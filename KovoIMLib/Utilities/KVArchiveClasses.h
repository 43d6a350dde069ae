#pragma once

#include <memory>
#include <string>

class KVCoder;
class KVMessageContent;

// The content classes that have an archived form, by archived class name,
// so that a message or conversation can rebuild the content it holds.
class KVArchiveClasses {
 public:
  // A content rebuilt from its keyed container; nullptr for a class name
  // without an archived form.
  static std::shared_ptr<KVMessageContent> contentWithCoder(const std::string& className,
                                                            const KVCoder& coder);
};
