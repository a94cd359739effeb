-- MySQL dump 10.13  Distrib 8.0, a small sample of the ACE world database

DROP TABLE IF EXISTS `weenie`;
CREATE TABLE `weenie` (
  `class_Id` int unsigned NOT NULL,
  `class_Name` varchar(100) NOT NULL,
  `type` int NOT NULL DEFAULT '0',
  `last_Modified` datetime NOT NULL DEFAULT CURRENT_TIMESTAMP
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
LOCK TABLES `weenie` WRITE;
INSERT INTO `weenie` VALUES (1001,'drudgeskulker',10,'2021-11-01 00:00:00'),(1002,'longsword',6,'2021-11-01 00:00:00'),(1003,'Mosswart \'Elder\'',10,'2021-11-01 00:00:00'),(1004,'neutralrat',10,'2021-11-01 00:00:00'),(70000,'Example Beast',10,'2021-11-01 00:00:00');
UNLOCK TABLES;
LOCK TABLES `weenie_properties_float` WRITE;
INSERT INTO `weenie_properties_float` VALUES (1,1001,64,0.5),(2,1001,65,0.75),(3,1001,68,1),(4,1003,166,0.1),(5,1004,64,1),(6,1002,64,0.2),(7,70000,64,0.5),(8,70000,65,0.75),(9,70000,69,0.3),(10,70000,68,0),(11,70000,67,1.3),(12,70000,70,0.7),(13,70000,166,0.1),(14,1003,13,2.5),(15,1003,66,1e-6);
UNLOCK TABLES;
LOCK TABLES `weenie_properties_int` WRITE;
INSERT INTO `weenie_properties_int` VALUES (1,1001,2,14),(2,1003,2,31),(3,1001,1,-5),(4,70000,2,14),(5,1004,2,8);
UNLOCK TABLES;
