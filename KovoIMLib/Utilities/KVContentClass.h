#pragma once

#include <memory>
#include <string>
#include <typeindex>

#include "KovoIMLib/KVMessage/KVMessageCoding.h"

class KVMessageContent;

// A content class as a value: its identity, wire object name, persistent
// flag and plain initialiser. One per class, made on first use, immutable
// and safe to share between threads.
class KVContentClass {
 public:
  template <typename T>
    requires std::derived_from<T, KVMessageContent> && KVMessageCodingClass<T> &&
             KVMessagePersistentCompatible<T>
  static const KVContentClass& of() {
    static const KVContentClass instance(typeid(T), T::getObjectName(), T::persistentFlag(),
                                         [] { return std::shared_ptr<KVMessageContent>(new T()); });
    return instance;
  }

  std::type_index type() const { return type_; }
  const std::string& getObjectName() const { return objectName_; }
  unsigned long persistentFlag() const { return persistentFlag_; }
  // A plain new instance of the class.
  std::shared_ptr<KVMessageContent> makeInstance() const { return make_(); }

  bool operator==(const KVContentClass& other) const { return type_ == other.type_; }

 private:
  using Factory = std::shared_ptr<KVMessageContent> (*)();
  KVContentClass(std::type_index type, std::string objectName, unsigned long flag, Factory make)
      : type_(type), objectName_(std::move(objectName)), persistentFlag_(flag), make_(make) {}

  std::type_index type_;
  std::string objectName_;
  unsigned long persistentFlag_;
  Factory make_;
};
