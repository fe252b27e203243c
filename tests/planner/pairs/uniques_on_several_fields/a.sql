CREATE TABLE rooms (building integer NOT NULL, number integer NOT NULL, floor integer, CONSTRAINT rooms_old UNIQUE (floor, number));
