/*
 * Builds the table that ties the key names of the `Etcd` group to the members of EtcdConf.
 */
#include "service/registration/etcd_conf.h"

namespace registration {

config_loader::GroupOf<EtcdConf> EtcdKeys() {
  using config_loader::Props;
  using config_loader::Secret;
  using E = EtcdConf;
  config_loader::GroupOf<E> g;
  // Hosts and Key are not marked Optional, so a group must give them; the other two TLS files are
  // tied to CertFile.
  g.Field("Hosts", &E::Hosts)
      .Field("Key", &E::Key)
      .Field("ID", &E::ID, Props().Optional())
      .Field("User", &E::User, Props().Optional())
      .Field("Pass", &E::Pass, Props().Optional().Hide(Secret::kWhole))
      .Field("CertFile", &E::CertFile, Props().Optional())
      .Field("CertKeyFile", &E::CertKeyFile, Props().With("CertFile"))
      .Field("CACertFile", &E::CACertFile, Props().With("CertFile"))
      .Field("InsecureSkipVerify", &E::InsecureSkipVerify, Props().Optional());
  return g;
}

}  // namespace registration
