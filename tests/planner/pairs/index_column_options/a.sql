CREATE TABLE people (id integer PRIMARY KEY, surname text, given text, born date, code varchar(20));
