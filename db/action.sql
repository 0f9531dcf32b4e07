-- The table of action logs. The service never creates or alters it; load this
-- file into the service's database once.
CREATE TABLE IF NOT EXISTS `action` (
  `id` varchar(64) NOT NULL,
  `subject_id` varchar(64) NOT NULL,
  `subject_name` varchar(255) NULL DEFAULT NULL,
  `subject_description` varchar(1024) NULL DEFAULT NULL,
  `subject_type` varchar(64) NULL DEFAULT NULL,
  `ip` varchar(64) NULL DEFAULT NULL,
  `subject_action` varchar(255) NULL DEFAULT NULL,
  `object_id` varchar(64) NOT NULL,
  `object_name` varchar(255) NULL DEFAULT NULL,
  `object_description` varchar(1024) NULL DEFAULT NULL,
  `request_url` varchar(2048) NULL DEFAULT NULL,
  `execute_date` varchar(64) NULL DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_action_ip` (`ip`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
