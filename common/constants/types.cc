/*
 * Turns error codes and data-source codes into display text through two constant tables, each
 * built on its first lookup. A code missing from its table is not a failure: both lookups fall
 * back to a text that carries the number itself.
 */
#include "common/constants/types.h"

#include <string_view>
#include <unordered_map>

namespace constants {

namespace {

const std::unordered_map<DsCode, std::string_view>& DsNames() {
  static const std::unordered_map<DsCode, std::string_view> names = {{0, "ovim"}, {1, "rux"}};
  return names;
}

const std::unordered_map<ErrorCode, std::string_view>& Messages() {
  // The views point at string literals, which live as long as the program. Keys must be unique,
  // since the map keeps only one entry per code.
  static const std::unordered_map<ErrorCode, std::string_view> messages = {
      {500, "服务器开小差啦，稍后再来试一试"},
      {10101, "用户不存在"},
      {10102, "用户登录失败"},
      {10103, "获取Token异常"},
      {10104, "密码错误"},
      {10105, "组织不存在"},
      {10106, "修改密码错误"},
      {10107, "用户已禁用"},
      {10108, "用户已存在"},
      {10109, "无权限删除管理员"},
      {20001, "应用不存在"},
      {20002, "应用认证失败"},
      {20003, "获取应用信息失败"},
      {20004, "应用已存在"},
      {20101, "角色不存在"},
      {20102, "权限不存在"},
      {20103, "存在关联数据，无法删除角色"},
      {20104, "资源不存在"},
      {30101, "redis操作异常"},
      {30102, "数据库操作异常"},
      {30103, "ldap操作异常"},
      {30104, "kerberos操作异常"},
      {30400, "错误的请求参数"},
      {30401, "用户无权限"},
      {30404, "找不到服务"},
      {30405, "Client为空"},
      {30406, "URL转义错误"},
      {30407, "授权码无效"},
      {30408, "刷新令牌无效"},
      {30409, "Cookie不存在"},
      {30500, "服务内部错误"},
      {30504, "网关转发失败"},
      {30505, "无法转发到服务"},
      {30509, "无法连接"},
      {30600, "流量限制"},
      {30601, "服务熔断"},
      {30602, "密码解密失败"},
      {30604, "新旧密码相同"},
  };
  return messages;
}

std::string Unknown(int64_t code) { return "未知[" + std::to_string(code) + "]"; }

}  // namespace

// Returns a fresh string, so the caller never holds a view into the table. For example, 30102
// gives its stored message, while 30603 has no entry and gives "未知[30603]".
std::string ErrorCodeString(ErrorCode code) {
  auto it = Messages().find(code);
  return it == Messages().end() ? Unknown(code) : std::string(it->second);
}

std::string DsCodeString(DsCode code) {
  auto it = DsNames().find(code);
  return it == DsNames().end() ? Unknown(code) : std::string(it->second);
}

}  // namespace constants
