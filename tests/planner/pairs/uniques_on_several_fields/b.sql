CREATE TABLE rooms (building integer NOT NULL, number integer NOT NULL, floor integer, CONSTRAINT rooms_place UNIQUE (building, number));
CREATE TABLE bookings (id integer PRIMARY KEY, building integer, number integer,
  CONSTRAINT bookings_room_fkey FOREIGN KEY (building, number) REFERENCES rooms (building, number));
